#!/usr/bin/env python3
# Makes envelope-v3-transcript.json without the client's code: the transcript
# is packed here with struct, the signatures come from the cryptography
# package's Ed25519. The carried checkpoints are real signed notes
# (signed-note §Format, tlog-checkpoint §Note text, tlog-cosignature
# §Format): signed by a stand-in directory key and cosigned by a stand-in
# witness, so the vectors also exercise notes with several signature lines.
#
#   python3 envelope-v3-transcript.py > envelope-v3-transcript.json
import base64
import hashlib
import json
import struct

import cryptography
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

# RFC 8032 section 7.1, TEST 1 and TEST 2 (senders) and TEST 3 (the directory).
RFC8032 = {
    "RFC 8032 TEST 1": "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
    "RFC 8032 TEST 2": "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
    "RFC 8032 TEST 3": "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
}
WITNESS_SEED = hashlib.sha256(b"stand-in witness").hexdigest()


def key(seed_hex):
    return Ed25519PrivateKey.from_private_bytes(bytes.fromhex(seed_hex))


def public(private):
    return private.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)


def prefixed(data):
    return struct.pack(">I", len(data)) + data


def key_id(name, type_byte, public_key):
    return hashlib.sha256(name.encode() + b"\n" + bytes([type_byte]) + public_key).digest()[:4]


def signature_line(name, payload):
    return "\u2014 " + name + " " + base64.b64encode(payload).decode() + "\n"


def checkpoint(origin, size, root, cosigned_at):
    body = f"{origin}\n{size}\n{base64.b64encode(root).decode()}\n"
    directory = key(RFC8032["RFC 8032 TEST 3"])
    witness = key(WITNESS_SEED)
    lines = signature_line(origin, key_id(origin, 0x01, public(directory)) + directory.sign(body.encode()))
    cosigned = f"cosignature/v1\ntime {cosigned_at}\n{body}".encode()
    witness_name = "witness.hushbox.test/w1"
    payload = key_id(witness_name, 0x04, public(witness)) + struct.pack(">Q", cosigned_at) + witness.sign(cosigned)
    lines += signature_line(witness_name, payload)
    return body + "\n" + lines


def transcript(case, public_key):
    return (
        prefixed(b"hushbox envelope v3")
        + prefixed(case["senderAddress"].encode())
        + prefixed(case["recipientAddress"].encode())
        + struct.pack(">Q", case["sentAt"])
        + prefixed(case["subject"].encode())
        + prefixed(case["body"].encode())
        + prefixed(public_key)
        + prefixed(case["checkpoint"].encode())
        + (b"\x00" if case["inReplyTo"] is None else b"\x01" + bytes.fromhex(case["inReplyTo"]))
    )


CASES = [
    {
        "name": "a carried head with its cosignature, no reply",
        "key": "RFC 8032 TEST 1",
        "senderAddress": "alice@hushbox.test",
        "recipientAddress": "bob@hushbox.test",
        "sentAt": 1765886400000,
        "subject": "Lunch",
        "body": "At noon?\nbring the map",
        "checkpoint": checkpoint("hushbox.test/directory", 7, hashlib.sha256(b"root 7").digest(), 1765886390),
        "inReplyTo": None,
    },
    {
        "name": "a reply with non-ASCII text and a carried head",
        "key": "RFC 8032 TEST 2",
        "senderAddress": "bob@hushbox.test",
        "recipientAddress": "alice@hushbox.test",
        "sentAt": 1765886460123,
        "subject": "Re: Grüße ✉",
        "body": "Gern — bis gleich.\n",
        "checkpoint": checkpoint("hushbox.test/directory", 1024, hashlib.sha256(b"root 1024").digest(), 1765886455),
        "inReplyTo": hashlib.sha256(b"the sealed message answered").hexdigest(),
    },
    {
        "name": "no carried head, a reply",
        "key": "RFC 8032 TEST 1",
        "senderAddress": "alice@hushbox.test",
        "recipientAddress": "carol@hushbox.test",
        "sentAt": 0,
        "subject": "",
        "body": "",
        "checkpoint": "",
        "inReplyTo": "00" * 31 + "01",
    },
    {
        "name": "no carried head, no reply",
        "key": "RFC 8032 TEST 2",
        "senderAddress": "bob@hushbox.test",
        "recipientAddress": "bob@hushbox.test",
        "sentAt": 1765886400000,
        "subject": "note to self",
        "body": "日本語のテキスト",
        "checkpoint": "",
        "inReplyTo": None,
    },
]


def main():
    cases = []
    for case in CASES:
        private = key(RFC8032[case["key"]])
        public_key = public(private)
        signed = transcript(case, public_key)
        cases.append(
            {
                **case,
                "secretKey": RFC8032[case["key"]],
                "publicKey": public_key.hex(),
                "transcript": signed.hex(),
                "signature": private.sign(signed).hex(),
            }
        )
    print(
        json.dumps(
            {
                "description": "Version-3 envelope transcripts: version 2's fields under the label 'hushbox envelope v3', then the "
                "checkpoint note (4-byte big-endian length, UTF-8 bytes; empty without a carried head), then inReplyTo as 0x00, "
                "or 0x01 and its 32 bytes; signature = pure Ed25519 (RFC 8032) over the transcript.",
                "provenance": "Made for this project by envelope-v3-transcript.py (Python 3, struct for the encoding, the "
                f"cryptography package {cryptography.__version__} for Ed25519), not with the client's code; sender keys are the "
                "RFC 8032 section 7.1 TEST 1 and TEST 2 secret keys, the notes are signed by the TEST 3 key.",
                "cases": cases,
            },
            indent=2,
            ensure_ascii=False,
        )
    )


if __name__ == "__main__":
    main()
