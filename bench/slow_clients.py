#!/usr/bin/env python3
"""Load client of scripts/campaign-slow-clients: devices logging in, alone and then beside slow and
idle connections. Loopback only; every phase is bounded in time.

  slow_clients.py HOST PORT USER PASSWORD PATH SECONDS SLOW IDLE DEVICES SERVER_PID

Phase 1 (unloaded): DEVICES tasks log in over and over (a new connection per login, as a device
that wakes up does) for SECONDS. Phase 2 (loaded): the same devices for SECONDS while SLOW
connections each send one header byte every 3 s and IDLE connections sit as keep-alive
connections after one request (each reconnects whenever the server closes it). Prints the
latency percentiles of both phases, failures, and the server's peak RSS in each phase. The slow
and idle connections come from a second process (this script with "load" first), so that the
devices' event loop measures the server and not the load generator.
"""
import asyncio
import base64
import os
import random
import signal
import subprocess
import sys
import time

load_mode = len(sys.argv) > 1 and sys.argv[1] == "load"
if load_mode:
    del sys.argv[1]

host, port, user, password, path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
seconds, n_slow, n_idle, n_devices, server_pid = (float(sys.argv[6]), int(sys.argv[7]), int(sys.argv[8]),
                                                  int(sys.argv[9]), int(sys.argv[10]))
auth = base64.b64encode(f"{user}:{password}".encode()).decode()
login = (f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nAuthorization: Basic {auth}\r\n"
         f"User-Agent: campaign-device\r\nConnection: close\r\n\r\n").encode()
idle_request = f"GET / HTTP/1.1\r\nHost: {host}:{port}\r\nAuthorization: Basic {auth}\r\n\r\n".encode()
slow_request = f"GET / HTTP/1.1\r\nHost: {host}:{port}\r\nX-Slow: " .encode() + b"a" * 100000


def rss_kib():
    with open(f"/proc/{server_pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


async def read_reply(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1])
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1])
    body = await reader.readexactly(length)
    return status, body


class Phase:
    def __init__(self):
        self.latencies, self.failures, self.peak_rss = [], 0, 0


async def device(phase, deadline):
    while time.monotonic() < deadline:
        start = time.monotonic()
        try:
            reader, writer = await asyncio.wait_for(asyncio.open_connection(host, port), 30)
            writer.write(login)
            status, body = await asyncio.wait_for(read_reply(reader), 30)
            writer.close()
            if status != 200 or not body.startswith(b'{"versao"'):
                phase.failures += 1
                continue
            phase.latencies.append(time.monotonic() - start)
        except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError, ValueError):
            phase.failures += 1
            await asyncio.sleep(0.05)


async def slow_client(stop, counts):
    while not stop.is_set():
        try:
            reader, writer = await asyncio.open_connection(host, port)
            counts["slow_connects"] += 1
            for i in range(len(slow_request)):
                writer.write(slow_request[i:i + 1])
                await writer.drain()
                try:
                    await asyncio.wait_for(stop.wait(), 3 + random.random())
                    writer.close()
                    return
                except asyncio.TimeoutError:
                    pass
                if reader.at_eof():
                    break
            writer.close()
        except OSError:
            pass
        await asyncio.sleep(1 + 2 * random.random())


async def idle_client(stop, counts):
    while not stop.is_set():
        try:
            reader, writer = await asyncio.open_connection(host, port)
            writer.write(idle_request)
            await read_reply(reader)
            counts["idle_connects"] += 1
            stop_wait = asyncio.ensure_future(stop.wait())
            closed = asyncio.ensure_future(reader.read(1))
            await asyncio.wait([stop_wait, closed], return_when=asyncio.FIRST_COMPLETED)
            stop_wait.cancel()
            closed.cancel()
            writer.close()
        except (OSError, asyncio.IncompleteReadError, ValueError):
            pass
        await asyncio.sleep(1 + 2 * random.random())  # a closed client comes back after a while


async def sample_rss(phase, stop):
    while not stop.is_set():
        phase.peak_rss = max(phase.peak_rss, rss_kib())
        try:
            await asyncio.wait_for(stop.wait(), 0.5)
        except asyncio.TimeoutError:
            pass


async def run_devices(phase):
    deadline = time.monotonic() + seconds
    await asyncio.gather(*(device(phase, deadline) for _ in range(n_devices)))


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))] * 1000 if values else float("nan")


async def generate_load():
    """The load process: runs until SIGTERM, then prints its connection counts."""
    stop = asyncio.Event()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop.set)
    counts = {"slow_connects": 0, "idle_connects": 0}
    load = [asyncio.ensure_future(idle_client(stop, counts)) for _ in range(n_idle)]
    load += [asyncio.ensure_future(slow_client(stop, counts)) for _ in range(n_slow)]
    while not stop.is_set():
        print(f"{counts['idle_connects']} {counts['slow_connects']}", flush=True)
        try:
            await asyncio.wait_for(stop.wait(), 1)
        except asyncio.TimeoutError:
            pass
    await asyncio.wait(load, timeout=10)
    print(f"{counts['idle_connects']} {counts['slow_connects']}", flush=True)


async def main():
    unloaded, loaded = Phase(), Phase()
    stop_rss = asyncio.Event()
    rss_task = asyncio.ensure_future(sample_rss(unloaded, stop_rss))
    start_rss = rss_kib()
    await run_devices(unloaded)
    stop_rss.set()
    await rss_task

    loader = await asyncio.create_subprocess_exec(sys.executable, os.path.abspath(__file__), "load", *sys.argv[1:],
                                                  stdout=subprocess.PIPE)
    counts = {"slow_connects": 0, "idle_connects": 0}

    async def follow():
        async for line in loader.stdout:
            idle_made, slow_made = map(int, line.split())
            counts["idle_connects"], counts["slow_connects"] = idle_made, slow_made
    following = asyncio.ensure_future(follow())
    # Let the load build up before the devices are measured beside it.
    ramp_end = time.monotonic() + 60
    while counts["idle_connects"] < n_idle * 0.95 and time.monotonic() < ramp_end:
        await asyncio.sleep(0.5)
    built = dict(counts)
    stop_rss2 = asyncio.Event()
    rss_task = asyncio.ensure_future(sample_rss(loaded, stop_rss2))
    await run_devices(loaded)
    stop_rss2.set()
    await rss_task
    loader.send_signal(signal.SIGTERM)
    await asyncio.wait_for(loader.wait(), 30)
    await following
    end_rss = rss_kib()

    print(f"server RSS: {start_rss / 1024:.1f} MiB at start, peak {unloaded.peak_rss / 1024:.1f} MiB unloaded, "
          f"peak {loaded.peak_rss / 1024:.1f} MiB loaded, {end_rss / 1024:.1f} MiB at the end")
    print(f"load when measuring: {built['idle_connects']} idle keep-alive connections made, "
          f"{built['slow_connects']} slow connections made (of {n_idle} + {n_slow}); by the end "
          f"{counts['idle_connects']} and {counts['slow_connects']}")
    for name, phase in (("unloaded", unloaded), ("loaded", loaded)):
        print(f"{name:9} logins {len(phase.latencies):6}  failures {phase.failures:4}  "
              f"p50 {percentile(phase.latencies, 0.50):7.1f} ms  p99 {percentile(phase.latencies, 0.99):7.1f} ms  "
              f"max {percentile(phase.latencies, 1.0):7.1f} ms")
    a, b = percentile(unloaded.latencies, 0.99), percentile(loaded.latencies, 0.99)
    print(f"p99 loaded / unloaded: {b / a:.2f} (goal: at most 5)")


asyncio.run(generate_load() if load_mode else main())
