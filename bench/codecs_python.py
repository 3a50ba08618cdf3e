#!/usr/bin/env python3
"""Times python3's C codecs (binascii) on the data bench_codecs measures and prints one line
per case: "<Benchmark>/<size> <MB/s>", throughput counted in bytes of the unencoded data.
The data generators repeat bench/codecs.cpp exactly. Times are CPU time of this process, as
Google Benchmark's rates are, so that a busy machine slows both sides alike."""
import binascii
import time


def binary_data(n):
    out = bytearray(n)
    x = 12345
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out[i] = (x >> 16) & 0xFF
    return bytes(out)


def mail_text(n):
    out = bytearray()
    x = 54321
    column = 0
    while len(out) < n:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        b = (x >> 16) & 0xFF
        if column >= 70 and b < 64:
            out += b"\r\n"
            column = 0
        elif b < 220:
            out.append(0x20 if b < 40 else 0x21 + b % 94)
            column += 1
        else:
            out.append(0x80 + (b & 0x7F))
            column += 1
    return bytes(out[:n])


def mime_base64(data):
    # The one-line C encoder, then lines of 76 characters with CRLF, as the MIME writer produces them.
    line = binascii.b2a_base64(data, newline=False)
    return b"\r\n".join(line[i:i + 76] for i in range(0, len(line), 76)) + b"\r\n"


def rate(fn, arg, size):
    # Repeat until at least 0.2 s have passed; best of three such rounds.
    best = 0.0
    for _ in range(3):
        count = 0
        start = time.process_time()
        while True:
            fn(arg)
            count += 1
            elapsed = time.process_time() - start
            if elapsed >= 0.2:
                break
        best = max(best, count * size / elapsed / 1e6)
    return best


def main():
    for size in (1 << 10, 64 << 10, 1 << 20):
        data = binary_data(size)
        text = mail_text(size)
        b64 = mime_base64(data)
        qp = binascii.b2a_qp(text, istext=True)
        print(f"Base64Encode/{size} {rate(mime_base64, data, size):.1f}")
        print(f"Base64EncodeLine/{size} {rate(lambda d: binascii.b2a_base64(d, newline=False), data, size):.1f}")
        print(f"Base64Decode/{size} {rate(binascii.a2b_base64, b64, size):.1f}")
        print(f"QpEncode/{size} {rate(lambda t: binascii.b2a_qp(t, istext=True), text, size):.1f}")
        print(f"QpDecode/{size} {rate(binascii.a2b_qp, qp, size):.1f}")


if __name__ == "__main__":
    main()
