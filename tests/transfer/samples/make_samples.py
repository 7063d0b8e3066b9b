#!/usr/bin/env python3
"""Writes the sample export files the import tests read.

Run by hand (python3 with the 'cryptography' package) when a sample has to change; the build
and the tests only read the files it wrote. The encrypted samples are made here, independently
of the app's own code, so that the tests check the readers against the formats as described.
Every secret in these files is a made-up test value.
"""
import base64
import hashlib
import json
import os
import urllib.parse

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, text):
    with open(os.path.join(HERE, name), "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


# ---- Aegis ----
aegis_db = {
    "version": 2,
    "entries": [
        {"type": "totp", "uuid": "0c1e5a43-0000-4000-8000-000000000001", "name": "alice@example.com",
         "issuer": "GitHub", "note": "", "icon": None,
         "info": {"secret": "JBSWY3DPEHPK3PXP", "algo": "SHA1", "digits": 6, "period": 30}},
        {"type": "totp", "uuid": "0c1e5a43-0000-4000-8000-000000000002", "name": "bob",
         "issuer": "example.org", "note": "", "icon": None,
         "info": {"secret": "GEZDGNBVGY3TQOJQ", "algo": "SHA256", "digits": 8, "period": 60}},
        {"type": "hotp", "uuid": "0c1e5a43-0000-4000-8000-000000000003", "name": "counter",
         "issuer": "Bank", "icon": None,
         "info": {"secret": "MFRGGZDFMZTWQ2LK", "algo": "SHA1", "digits": 6, "counter": 4}},
        {"type": "steam", "uuid": "0c1e5a43-0000-4000-8000-000000000004", "name": "gamer",
         "issuer": "Steam", "icon": None,
         "info": {"secret": "ONSWG4TFOQ", "algo": "SHA1", "digits": 5, "period": 30}},
        {"type": "totp", "uuid": "0c1e5a43-0000-4000-8000-000000000005", "name": "old",
         "issuer": "Legacy", "icon": None,
         "info": {"secret": "KRUGKIDROVUWG2ZA", "algo": "MD5", "digits": 6, "period": 30}},
        {"type": "totp", "uuid": "0c1e5a43-0000-4000-8000-000000000006", "name": "no info",
         "issuer": "Broken"},
    ],
}
write("aegis_plain.json", json.dumps(
    {"version": 1, "header": {"slots": None, "params": None}, "db": aegis_db}, indent=4) + "\n")

password = "aegis-pass".encode()
master = bytes(range(32))
salt = bytes.fromhex("5a" * 32)
n, r, p = 1024, 8, 1
kek = hashlib.scrypt(password, salt=salt, n=n, r=r, p=p, dklen=32)
slot_nonce = bytes.fromhex("0102030405060708090a0b0c")
wrapped = AESGCM(kek).encrypt(slot_nonce, master, None)
db_nonce = bytes.fromhex("a1a2a3a4a5a6a7a8a9aaabac")
sealed = AESGCM(master).encrypt(db_nonce, json.dumps(aegis_db).encode(), None)
write("aegis_encrypted.json", json.dumps({
    "version": 1,
    "header": {
        "slots": [
            {"type": 2, "uuid": "0c1e5a43-0000-4000-8000-0000000000b1", "key": "00" * 32,
             "key_params": {"nonce": "00" * 12, "tag": "00" * 16}},
            {"type": 1, "uuid": "0c1e5a43-0000-4000-8000-0000000000b2", "key": wrapped[:-16].hex(),
             "key_params": {"nonce": slot_nonce.hex(), "tag": wrapped[-16:].hex()},
             "n": n, "r": r, "p": p, "salt": salt.hex(), "repaired": True, "is_backup": False},
        ],
        "params": {"nonce": db_nonce.hex(), "tag": sealed[-16:].hex()},
    },
    "db": base64.b64encode(sealed[:-16]).decode(),
}, indent=4) + "\n")

# ---- 2FAS ----
twofas_services = [
    {"name": "Dropbox", "secret": "MZXW6YTBOI", "updatedAt": 1700000000000,
     "otp": {"label": "", "account": "carol@example.net", "issuer": "Dropbox", "digits": 6,
             "period": 30, "algorithm": "SHA1", "tokenType": "TOTP", "source": "Manual"},
     "order": {"position": 0}},
    {"name": "example.com", "secret": "KNSWG4TFOQQGC3TE", "updatedAt": 1700000000000,
     "otp": {"account": "dave", "digits": 8, "period": 30, "algorithm": "SHA512",
             "tokenType": "TOTP"}, "order": {"position": 1}},
    {"name": "Counter", "secret": "MFRGGZDFMZTWQ2LK",
     "otp": {"account": "x", "digits": 6, "counter": 3, "algorithm": "SHA1", "tokenType": "HOTP"}},
    {"name": "Steam", "secret": "ONSWG4TFOQ",
     "otp": {"account": "gamer", "digits": 5, "period": 30, "algorithm": "SHA1", "tokenType": "STEAM"}},
    {"name": "Empty", "otp": {"account": "nobody", "tokenType": "TOTP"}},
]
write("twofas_plain.2fas", json.dumps({
    "services": twofas_services, "groups": [], "updatedAt": 1700000000000, "schemaVersion": 4,
    "appVersionCode": 5000000, "appVersionName": "5.0.0", "appOrigin": "android"}, indent=2) + "\n")

tf_password = "twofas-pass".encode()
tf_salt = bytes((i * 7) & 0xFF for i in range(256))
tf_key = hashlib.pbkdf2_hmac("sha256", tf_password, tf_salt, 10000, 32)


def twofas_seal(plain, iv):
    c = AESGCM(tf_key).encrypt(iv, plain, None)
    return ":".join(base64.b64encode(x).decode() for x in (c, tf_salt, iv))


write("twofas_encrypted.2fas", json.dumps({
    "services": [], "groups": [], "updatedAt": 1700000000000, "schemaVersion": 4,
    "appVersionCode": 5000000, "appVersionName": "5.0.0", "appOrigin": "android",
    "servicesEncrypted": twofas_seal(json.dumps(twofas_services).encode(), bytes(range(12))),
    "reference": twofas_seal(b"reference check", bytes(range(12, 24))),
}, indent=2) + "\n")

# ---- andOTP ----
write("andotp_plain.json", json.dumps([
    {"secret": "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", "issuer": "Mastodon", "label": "erin",
     "digits": 8, "type": "TOTP", "algorithm": "SHA512", "thumbnail": "Default", "last_used": 0,
     "used_frequency": 0, "period": 30, "tags": []},
    {"secret": "MFRGGZDFMZTWQ2LK", "issuer": "Bank", "label": "acct", "digits": 6, "type": "HOTP",
     "algorithm": "SHA1", "counter": 7, "tags": []},
    {"secret": "ORSXG5BAMJQXGZJT", "label": "Gitea:frank", "digits": 6, "type": "TOTP",
     "algorithm": "SHA1", "period": 30, "tags": ["work"]},
    {"secret": "not base32!", "issuer": "Typo", "label": "x", "digits": 6, "type": "TOTP",
     "algorithm": "SHA1", "period": 30},
], indent=2) + "\n")

# ---- Bitwarden ----
write("bitwarden_plain.json", json.dumps({
    "encrypted": False,
    "folders": [],
    "items": [
        {"id": "1", "type": 1, "name": "GitLab", "login": {
            "username": "grace", "password": "pw",
            "uris": [{"match": None, "uri": "https://gitlab.com/users/sign_in"}],
            "totp": "otpauth://totp/GitLab:grace?secret=NBSWY3DPO5XXE3DE&issuer=GitLab&period=30"}},
        {"id": "2", "type": 1, "name": "Forum", "login": {
            "username": "heidi", "password": "pw",
            "uris": [{"match": None, "uri": "https://forum.example.com:8443/login"}],
            "totp": "jbsw y3dp ehpk 3pxq"}},
        {"id": "3", "type": 1, "name": "Steam", "login": {
            "username": "gamer", "totp": "steam://ONSWG4TFOQ"}},
        {"id": "4", "type": 1, "name": "Plain password", "login": {
            "username": "ivan", "password": "pw", "totp": None}},
        {"id": "5", "type": 2, "name": "A note", "notes": "text", "secureNote": {"type": 0}},
        {"id": "6", "type": 1, "name": "Counter", "login": {
            "username": "judy", "totp": "otpauth://hotp/Counter:judy?secret=MFRGGZDFMZTWQ2LK&counter=1"}},
    ],
}, indent=2) + "\n")

write("bitwarden_encrypted.json", json.dumps({
    "encrypted": True, "passwordProtected": True,
    "salt": "c2FsdHNhbHRzYWx0c2FsdA==", "kdfType": 0, "kdfIterations": 600000,
    "encKeyValidation_DO_NOT_EDIT": "2.AAAAAAAAAAAAAAAAAAAAAA==|AAAA|AAAA",
    "data": "2.AAAAAAAAAAAAAAAAAAAAAA==|AAAA|AAAA"}, indent=2) + "\n")


# ---- a text file of links ----
def varint(v):
    out = bytearray()
    while True:
        b = v & 0x7F
        v >>= 7
        if v:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def field(number, wire, payload):
    key = varint(number << 3 | wire)
    if wire == 2:
        return key + varint(len(payload)) + payload
    return key + varint(payload)


def otp(secret, name, issuer, algorithm, digits, kind):
    return (field(1, 2, secret) + field(2, 2, name.encode()) + field(3, 2, issuer.encode()) +
            field(4, 0, algorithm) + field(5, 0, digits) + field(6, 0, kind))


payload = (field(1, 2, otp(b"Hello!\xde\xad\xbe\xef", "Migrated:kim", "Migrated", 1, 1, 2)) +
           field(1, 2, otp(b"0123456789", "lee", "", 1, 1, 1)) +
           field(2, 0, 1) + field(3, 0, 1) + field(4, 0, 0) + field(5, 0, 42))
migration = "otpauth-migration://offline?data=" + urllib.parse.quote(
    base64.b64encode(payload).decode(), safe="")
write("links.txt", "\n".join([
    "# accounts exported as links",
    "otpauth://totp/Example%20Corp:mallory%40example.com?secret=KRSXG5CTMVRXEZLU&issuer=Example%20Corp",
    "",
    "  otpauth://totp/niaj?secret=ONSWG4TFOQ======&algorithm=sha256&digits=8&period=60  ",
    migration,
    "this line is not a link",
    "otpauth://hotp/Counter:olivia?secret=MFRGGZDFMZTWQ2LK&counter=2",
]) + "\r\n")
