#!/usr/bin/env python3
# Makes identity-from-phrase.json without the client's code: for every BIP-39
# English test phrase (bip39-english.json beside this file), the seed by
# hashlib's PBKDF2-HMAC-SHA512 (2,048 rounds, salt "mnemonic", empty
# passphrase), the signing secret by HKDF-SHA-256 written out from RFC 5869
# with hmac (and checked against the cryptography package's HKDF), and its
# Ed25519 public key by the cryptography package.
#
#   python3 identity-from-phrase.py > identity-from-phrase.json
import hashlib
import hmac
import json
import pathlib
import unicodedata

import cryptography
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

SALT = b"hushbox identity v1"
INFO = b"signing"


def hkdf_sha256(ikm: bytes, salt: bytes, info: bytes, length: int) -> bytes:
    prk = hmac.new(salt, ikm, hashlib.sha256).digest()  # RFC 5869 section 2.2
    okm, block, counter = b"", b"", 1
    while len(okm) < length:  # section 2.3
        block = hmac.new(prk, block + info + bytes([counter]), hashlib.sha256).digest()
        okm += block
        counter += 1
    return okm[:length]


def identity(phrase: str) -> dict:
    seed = hashlib.pbkdf2_hmac("sha512", unicodedata.normalize("NFKD", phrase).encode(), b"mnemonic", 2048, 64)
    secret = hkdf_sha256(seed, SALT, INFO, 32)
    assert secret == HKDF(algorithm=hashes.SHA256(), length=32, salt=SALT, info=INFO).derive(seed)
    public = Ed25519PrivateKey.from_private_bytes(secret).public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
    return {"phrase": phrase, "seed": seed.hex(), "signingSecretKey": secret.hex(), "signingPublicKey": public.hex()}


phrases = [v["mnemonic"] for v in json.loads((pathlib.Path(__file__).parent / "bip39-english.json").read_text())["vectors"]]
print(
    json.dumps(
        {
            "description": "identityFromPhrase: BIP-39 seed (empty passphrase), HKDF-SHA-256(salt 'hushbox identity v1', "
            "info 'signing', 32 bytes) as the Ed25519 secret key, and its public key; made by identity-from-phrase.py "
            f"with Python hashlib/hmac and cryptography {cryptography.__version__}",
            "vectors": [identity(p) for p in phrases],
        },
        indent=2,
    )
)
