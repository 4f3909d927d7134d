/*
 * Records what code under test asks of a window and an app, and answers from plain public fields
 * that a test sets beforehand. FakeApp owns one FakeWindow, hands it out under the label "main"
 * and keeps the exit status and tray icons it receives. The window refers back to the app that
 * owns it, so the two live and die together.
 */
#pragma once
// A recording stand-in for the window shell, for the hooks' decision tables.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/shell.hpp"

namespace hushbox::testing {

class FakeWindow final : public shell::Window {
public:
    explicit FakeWindow(shell::App& app) : app_(app) {}

    const std::string& label() const override { return label_; }
    Result<bool> is_visible() const override {
        calls.push_back("is_visible");
        if (!visible) return error("cannot ask");
        return *visible;
    }
    Result<void> show() override { return record("show"); }
    Result<void> hide() override { return record("hide"); }
    Result<void> set_focus() override { return record("set_focus"); }
    Result<void> minimize() override { return record("minimize"); }
    // The callback is dropped, so a chooser asked of this window never answers.
    void choose_file_to_save(const std::string&, shell::PathChosen) override { calls.push_back("choose_file_to_save"); }
    void choose_file_to_open(shell::PathChosen) override { calls.push_back("choose_file_to_open"); }
    shell::App& app() override { return app_; }

    std::optional<bool> visible = true;  // nullopt: the question fails
    bool operations_fail = false;
    // Mutable because is_visible is const and still has to leave its trace.
    mutable std::vector<std::string> calls;

private:
    Result<void> record(const char* call) {
        // The call is noted before it can be refused, so a test sees attempts as well as
        // successes.
        calls.push_back(call);
        if (operations_fail) return error("refused");
        return {};
    }
    shell::App& app_;
    std::string label_ = "main";
};

class FakeApp final : public shell::App {
public:
    shell::Window* window(std::string_view label) override {
        // Clearing has_main gives the same null as an unknown label.
        return has_main && label == "main" ? &main : nullptr;
    }
    void exit(int status) override { exit_status = status; }
    void attach_tray(std::unique_ptr<tray::Icon> icon) override { trays.push_back(std::move(icon)); }
    bool tray_reachable() const override { return reachable; }
    // The signature promises not to return, so reaching the main loop in a test ends the process.
    [[noreturn]] void run() override { std::abort(); }

    FakeWindow main{*this};
    bool has_main = true;
    bool reachable = true;
    std::optional<int> exit_status;
    std::vector<std::unique_ptr<tray::Icon>> trays;
};

}  // namespace hushbox::testing
