#pragma once
// A witness written in the test, independently of the service's cosignature code: it speaks
// tlog-witness add-checkpoint over plain HTTP on a loopback port, checks the directory's
// signature and the consistency proof from the size it last cosigned, and signs real
// cosignature/v1 lines with OpenSSL under its own key. It can be told to stay silent or to
// sign the wrong message.
#include <httplib.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hushbox::test {

class StandInWitness {
public:
    enum class Behaviour { honest, silent, wrong_signature };

    // The name is its note key name; the seed makes its Ed25519 key; the directory's public key
    // (64 hex) is the only log key it accepts, for origin kLogOrigin.
    StandInWitness(std::string name, const std::string& seed, std::string directory_public_key);
    ~StandInWitness();
    StandInWitness(const StandInWitness&) = delete;
    StandInWitness& operator=(const StandInWitness&) = delete;

    // The directory's option value: NAME=URL=PUBLICKEYHEX.
    std::string option() const;
    const std::string& name() const { return name_; }
    const std::string& public_hex() const { return public_hex_; }
    void behave(Behaviour behaviour);

    std::uint64_t cosigned_size() const;
    int conflicts_answered() const;  // 409s with its size
    // Waits (up to the limit) until it has cosigned a checkpoint of at least this size.
    bool wait_cosigned(std::uint64_t size, std::chrono::seconds limit) const;

private:
    void add_checkpoint(const httplib::Request& request, httplib::Response& response);

    const std::string name_;
    const std::string seed_;
    const std::string directory_public_key_;
    std::string public_hex_;
    httplib::Server server_;
    int port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Behaviour behaviour_ = Behaviour::honest;
    bool stopping_ = false;
    std::uint64_t size_ = 0;
    std::string root_;  // bytes, of the size it last cosigned
    int conflicts_ = 0;
    std::thread thread_;
};

// The cosignature lines of a note: every signature line after the directory's.
std::vector<std::string> cosignature_lines(const std::string& note);
// The line (without its newline) is the witness's cosignature/v1 of the note's body, checked
// with OpenSSL: key name, key ID SHA-256(name || 0x0A || 0x04 || key)[:4], timestamp and signature.
bool cosignature_verifies(const std::string& line, const std::string& note, const std::string& name,
                          const std::string& public_hex);

}  // namespace hushbox::test
