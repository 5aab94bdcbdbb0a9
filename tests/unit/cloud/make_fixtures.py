#!/usr/bin/env python3
"""Computes the expected signed URLs and nonces of OAuthTest.cpp from first
principles (RFC 5849 signing, Python's own hmac/base64/urllib), independently of the C++
code. Run it by hand and paste its output into the test when a case changes."""
import base64
import hashlib
import hmac
import urllib.parse


def encode(text: str) -> str:
    # RFC 3986: everything but A-Z a-z 0-9 - . _ ~ becomes %XX of its UTF-8 bytes.
    return urllib.parse.quote(text.encode("utf-8"), safe="-._~")


def sign(method, url, params, consumer_key, consumer_secret, token, token_secret,
         timestamp, nonce):
    params = list(params) + [f"oauth_consumer_key={consumer_key}"]
    if token:
        params.append(f"oauth_token={token}")
    params += ["oauth_version=1.0", "oauth_signature_method=HMAC-SHA1",
               f"oauth_timestamp={timestamp}", f"oauth_nonce={nonce}"]
    params.sort(key=lambda p: p.encode("utf-8"))
    param_string = "&".join(params)
    base = f"{method}&{encode(url)}&{encode(param_string)}"
    key = f"{consumer_secret}&{token_secret}"
    digest = hmac.new(key.encode(), base.encode(), hashlib.sha1).digest()
    signature = encode(base64.b64encode(digest).decode())
    return base, f"{url}?oauth_signature={signature}&{param_string}"


def nonce_from_seed(seed):
    state = seed

    def rand():
        nonlocal state
        state = (state * 214013 + 2531011) % 2**32
        return (state >> 16) & 0x7FFF

    out = ""
    for i in range(8):
        if i in (1, 3):
            out += chr(ord("0") + rand() * 9 // 32768)
        else:
            v = rand() * 99 // 32768 + 1
            base = "A" if v % 2 == 0 else "a"
            out += chr(ord(base) + rand() * 25 // 32768)
    return out


CASES = [
    ("with token", "GET", "http://127.0.0.1:18080/1/fileops/download_file",
     ["path=" + encode("/Interface.zip"), "root=app_folder"],
     "k9Qd2ZxLm4Tp8VwA", "s3Cr7tYh6Np1Ke0B", "tok123", "tsec456", "1700000000", "a1B2cDeF"),
    ("no token", "GET", "https://127.0.0.1:18443/open/requestToken", [],
     "k9Qd2ZxLm4Tp8VwA", "s3Cr7tYh6Np1Ke0B", "", "", "1700000010", "Q0r8StUv"),
    ("chinese post", "POST", "http://127.0.0.1:18081/upload/1/fileops/upload_file",
     ["overwrite=true", "root=app_folder", "path=" + encode("/电五区 梦江南.zip")],
     "k9Qd2ZxLm4Tp8VwA", "s3Cr7tYh6Np1Ke0B", "acc789", "asec000", "1700000020", "x5y6ZaBc"),
]

if __name__ == "__main__":
    for name, *args in CASES:
        base, url = sign(*args)
        print(f"// {name}\n{{\"{base}\",\n \"{url}\"}},")
    for seed in (1, 12345, 1700000000):
        print(f"// seed {seed}: {nonce_from_seed(seed)}")
