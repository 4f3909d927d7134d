#!/usr/bin/env python3
# Makes day-keys.json without the client's code: each day key's signed bytes
# packed with struct ("hushbox day key v1", the address with a 4-byte
# big-endian length, the day as days since 1970-01-01 and the generation as
# 4 bytes big-endian each, the 32 raw key bytes), the day number by datetime,
# the signature by the cryptography package's Ed25519 under the RFC 8032
# section 7.1 TEST 1 and TEST 2 secret keys.
#
#   python3 day-keys.py > day-keys.json
import datetime
import hashlib
import json
import struct

import cryptography
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

RFC8032 = {
    "TEST 1": "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
    "TEST 2": "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
}
CASES = [
    ("TEST 1", "alice@hushbox.test", "1970-01-01", 0),
    ("TEST 1", "alice@hushbox.test", "2026-12-18", 0),
    ("TEST 1", "alice@hushbox.test", "2026-12-18", 1),
    ("TEST 2", "bob.b@mail.example.org", "2027-01-17", 3),
    ("TEST 2", "x@y.z", "2099-12-31", 4294967295),
]


def day_key(secret_name, address, day, generation):
    secret = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(RFC8032[secret_name]))
    ratchet = hashlib.sha256(f"ratchet {address} {day} {generation}".encode()).digest()
    days = (datetime.date.fromisoformat(day) - datetime.date(1970, 1, 1)).days
    address_bytes = address.encode()
    message = (
        b"hushbox day key v1"
        + struct.pack(">I", len(address_bytes))
        + address_bytes
        + struct.pack(">II", days, generation)
        + ratchet
    )
    return {
        "signedBy": secret_name,
        "signingPublicKey": secret.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw).hex(),
        "dayNumber": days,
        "message": message.hex(),
        "dayKey": {
            "address": address,
            "day": day,
            "generation": generation,
            "ratchetPublicKey": ratchet.hex(),
            "signature": secret.sign(message).hex(),
        },
    }


print(
    json.dumps(
        {
            "description": "Day keys signed as the identity signs them; made by day-keys.py with Python struct/datetime and "
            f"cryptography {cryptography.__version__} (Ed25519, RFC 8032 section 7.1 TEST 1 and TEST 2 secret keys). "
            "The ratchet keys are stand-in bytes: only the signature covers them here.",
            "cases": [day_key(*case) for case in CASES],
        },
        indent=2,
    )
)
