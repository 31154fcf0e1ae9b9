#!/usr/bin/env python3
# A TCP relay on 127.0.0.1 for latency runs of the list benchmarks: every chunk waits DELAY ms in
# each direction (a round trip of 2 x DELAY), and a new connection's first bytes one round trip
# more, standing in for the TCP handshake that the kernel's accept does not delay. Gives up after
# ten minutes.
#
#   bench/delay-relay.py LISTEN_PORT TARGET_PORT DELAY_MS
import asyncio, sys
listen_port, target_port, delay = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]) / 1000

async def pipe(reader, writer):
    loop = asyncio.get_running_loop()
    try:
        while True:
            data = await reader.read(262144)
            if not data:
                break
            loop.call_later(delay, writer.write, data)
        await asyncio.sleep(delay)
    finally:
        loop.call_later(delay, writer.close)

async def handle(client_reader, client_writer):
    # The TCP handshake's round trip, which the kernel's accept does not delay: the new
    # connection's first bytes wait one round trip more.
    await asyncio.sleep(2 * delay)
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
    except OSError:
        client_writer.close()
        return
    await asyncio.gather(pipe(client_reader, server_writer), pipe(server_reader, client_writer),
                         return_exceptions=True)

async def main():
    server = await asyncio.start_server(handle, "127.0.0.1", listen_port, backlog=256)
    async with server:
        await asyncio.wait_for(server.serve_forever(), timeout=600)

asyncio.run(main())
