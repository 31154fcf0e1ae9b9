#!/usr/bin/env python3
"""Writes a web archive for the benchmarks: the corpus pages (each cut to 500000 bytes, taken in
turn) as WARC/1.0 response records, each behind the request record a crawler writes before it,
after one warcinfo record; every record is its own gzip member (--plain: no compression).

    bench/warc-gen.py OUT.warc.gz [--pages N | --megabytes M] [--plain] [--corpus DIR]

The size is a count of response pages or of megabytes of uncompressed pages (default 300 MB).
The output is the same for the same arguments: record ids and dates come from the page number.
"""
import argparse
import base64
import hashlib
import os
import sys
import zlib

LIMIT = 500000
HOST = "localhost"


def pages(corpus):
    names = sorted(n for n in os.listdir(corpus) if n.endswith(".html"))
    if not names:
        sys.exit("Error: no .html pages in %s" % corpus)
    out = []
    for name in names:
        with open(os.path.join(corpus, name), "rb") as f:
            body = f.read(LIMIT)
        digest = base64.b32encode(hashlib.sha1(body).digest()).decode()
        out.append((name, body, digest))
    return out


def record(kind, number, fields, block):
    """One WARC/1.0 record: the header, a blank line, the block and the two closing line ends."""
    second = number % 86400
    head = [
        "WARC/1.0",
        "WARC-Type: " + kind,
        "WARC-Date: 2026-01-%02dT%02d:%02d:%02dZ" % (1 + number // 86400 % 28, second // 3600,
                                                    second // 60 % 60, second % 60),
        "WARC-Record-ID: " + record_id(kind, number),
    ] + fields + ["Content-Length: %d" % len(block)]
    return ("\r\n".join(head) + "\r\n\r\n").encode() + block + b"\r\n\r\n"


def record_id(kind, number):
    code = {"warcinfo": 1, "request": 2, "response": 3}[kind]
    return "<urn:uuid:%08x-0000-4000-8000-%012x>" % (code, number)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out")
    size = parser.add_mutually_exclusive_group()
    size.add_argument("--pages", type=int)
    size.add_argument("--megabytes", type=float, default=300.0)
    parser.add_argument("--plain", action="store_true", help="no gzip members")
    parser.add_argument("--corpus", default=os.path.join(os.path.dirname(os.path.abspath(
        __file__)), "..", "tests", "fixtures", "corpus"))
    args = parser.parse_args()
    corpus = pages(args.corpus)
    limit_pages = args.pages
    limit_bytes = None if args.pages is not None else int(args.megabytes * 1e6)

    def member(data):
        if args.plain:
            return data
        z = zlib.compressobj(6, zlib.DEFLATED, 16 + zlib.MAX_WBITS)  # gzip, no file time
        return z.compress(data) + z.flush()

    written = pages_out = page_bytes = 0
    with open(args.out, "wb") as out:
        info = ("software: quorvel bench/warc-gen.py\r\nformat: WARC File Format 1.0\r\n"
                "description: corpus pages for the benchmarks\r\n").encode()
        written += out.write(member(record("warcinfo", 0, [
            "WARC-Filename: " + os.path.basename(args.out),
            "Content-Type: application/warc-fields"], info)))
        while True:
            if limit_pages is not None and pages_out >= limit_pages:
                break
            if limit_bytes is not None and page_bytes >= limit_bytes:
                break
            name, body, digest = corpus[pages_out % len(corpus)]
            path = "/site-%d/%d/%s" % (pages_out % 97, pages_out, name)
            uri = "http://%s%s" % (HOST, path)
            request = ("GET %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: bench-crawler/1.0\r\n"
                       "Accept: text/html\r\n\r\n" % (path, HOST)).encode()
            response = ("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n"
                        "Connection: keep-alive\r\n\r\n" % len(body)).encode() + body
            number = pages_out + 1
            written += out.write(member(record("request", number, [
                "WARC-Target-URI: " + uri,
                "WARC-Concurrent-To: " + record_id("response", number),
                "Content-Type: application/http; msgtype=request"], request)))
            written += out.write(member(record("response", number, [
                "WARC-Target-URI: " + uri,
                "WARC-IP-Address: 127.0.0.1",
                "WARC-Payload-Digest: sha1:" + digest,
                "Content-Type: application/http; msgtype=response"], response)))
            pages_out += 1
            page_bytes += len(body)
    print("%s: %d pages, %d bytes of pages, %d bytes on disk" % (args.out, pages_out, page_bytes,
                                                                  written))


if __name__ == "__main__":
    main()
