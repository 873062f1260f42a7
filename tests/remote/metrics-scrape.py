#!/usr/bin/python3
"""lockserver --metrics scraped the way Prometheus scrapes it: the page parses
with Prometheus' own parser, the counters move with the requests, refusals
and connections a few clients cause, and the process's own families and the
configuration's are there with their types. A scraper gets GET /metrics
only, and scrapers that hold their connections hold up no key client.

  metrics-scrape.py LOCKSERVER LOCKCTL
"""
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

try:
    from prometheus_client.parser import text_string_to_metric_families
except ImportError:
    print("skipped: python3-prometheus-client is missing")
    sys.exit(77)

LOCKSERVER, LOCKCTL = (os.path.abspath(p) for p in sys.argv[1:3])
# The process's and the configuration's families; the parser names a
# counter's family without its "_total".
NEW_FAMILY_TYPES = {
    "process_cpu_seconds": "counter", "process_start_time_seconds": "gauge",
    "process_open_fds": "gauge", "process_max_fds": "gauge",
    "process_resident_memory_bytes": "gauge", "process_virtual_memory_bytes": "gauge",
    "lockserver_config_last_reload_successful": "gauge",
    "lockserver_config_last_reload_success_timestamp_seconds": "gauge",
}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def scrape(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=10) as reply:
        assert reply.status == 200
        assert reply.headers["Content-Type"].startswith("text/plain; version=0.0.4"), reply.headers
        text = reply.read().decode()
    samples = {}
    for family in text_string_to_metric_families(text):
        for s in family.samples:
            samples[(s.name, tuple(sorted(s.labels.items())))] = s.value
    return text, samples


def value(samples, name, **labels):
    return samples.get((name, tuple(sorted(labels.items()))), 0)


def raw_http(port, data):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(data)
        return s.recv(4096).split(b"\r\n", 1)[0].decode()


def query(work, port, *key):
    """lockctl info of key N (one LocateKey, then the reads) or of --path P
    (the reads alone): the result code of the first request that failed."""
    out = subprocess.run([LOCKCTL, "--remote", f"127.0.0.1:{port}", "--json", "info", *key],
                         capture_output=True, text=True, timeout=30, cwd=work).stdout
    return str(json.loads(out)["result"]) if out else ""


def wait_for(predicate, what):
    for _ in range(200):  # bounded: a few seconds on a loaded machine
        if predicate():
            return
        time.sleep(0.05)
    sys.exit(f"FAIL: {what}")


def main():
    service, metrics = free_port(), free_port()
    with tempfile.TemporaryDirectory() as work:
        run(service, metrics, work)
    print("metrics scrape passes")


def run(service, metrics, work):
    log_path = os.path.join(work, "log")
    started = time.time()
    with open(log_path, "w") as log:
        server = subprocess.Popen([LOCKSERVER, "--listen", f"127.0.0.1:{service}", "--metrics",
                                   str(metrics), "--max-per-client", "2"], stderr=log, cwd=work)
    try:
        wait_for(lambda: "listening on" in open(log_path).read(), "lockserver did not start")
        _, before = scrape(metrics)
        assert value(before, "lockserver_build_info", version="1.0") == 1, before

        assert query(work, service, "99") == "-53"
        assert query(work, service, "99") == "-53"
        assert query(work, service, "--path", "\\\\.\\MyTokvar7") == "-51"
        with socket.create_connection(("127.0.0.1", service)) as bad:
            bad.sendall(b"GET / HTTP/1.0\r\n\r\n")
            bad.recv(64)
        held = [socket.create_connection(("127.0.0.1", service)) for _ in range(2)]
        wait_for(lambda: value(scrape(metrics)[1], "lockserver_connections_open") == 2,
                 "two open connections not counted")
        # A third from this client is served: its longest-waiting one is closed for it.
        assert query(work, service, "0") == "-53"
        for s in held:
            s.close()
        wait_for(lambda: value(scrape(metrics)[1], "lockserver_connections_open") == 0,
                 "closed connections still counted")

        text, after = scrape(metrics)
        kinds = {f.name: f.type for f in text_string_to_metric_families(text)}
        def moved(name, **labels):
            return value(after, name, **labels) - value(before, name, **labels)
        checks = {
            "locate -53": moved("lockserver_requests_total", request="locate", result="-53") == 3,
            "id -51": moved("lockserver_requests_total", request="id_version", result="-51") == 1,
            "refused header": moved("lockserver_requests_total", request="invalid", result="-2003") == 1,
            "exchanges timed": moved("lockserver_exchange_duration_seconds_count") == 4,
            "exchange buckets": value(after, "lockserver_exchange_duration_seconds_bucket", le="+Inf") ==
                                value(after, "lockserver_exchange_duration_seconds_count"),
            "searches timed": moved("lockserver_search_duration_seconds_count") >= 3,
            "no key, no exchange": moved("lockserver_key_exchanges_total") == 0,
            "room made": moved("lockserver_connections_closed_for_room_total") >= 1,
            "nothing refused": moved("lockserver_connections_refused_total",
                                     reason="too_many_from_client") == 0,
            "accepted": moved("lockserver_connections_accepted_total") == 7,
            "no TLS": value(after, "lockserver_tls_handshakes_total") == 0,
            "no key path": "MyTokvar" not in text,
            "no client address": "127.0.0.1" not in text,
            "configuration loaded": value(after, "lockserver_config_last_reload_successful") == 1,
            "loaded at the start": started - 60 <= value(
                after, "lockserver_config_last_reload_success_timestamp_seconds") <= time.time(),
            "process started": started - 60 <= value(after, "process_start_time_seconds") <= time.time(),
            "CPU time": value(after, "process_cpu_seconds_total") >= value(
                before, "process_cpu_seconds_total"),
            "open files": 0 < value(after, "process_open_fds") <= value(after, "process_max_fds"),
            "memory": 0 < value(after, "process_resident_memory_bytes") <= value(
                after, "process_virtual_memory_bytes"),
            "types": all(kinds.get(name) == kind for name, kind in NEW_FAMILY_TYPES.items()),
        }
        failed = [name for name, ok in checks.items() if not ok]
        if failed:
            sys.exit(f"FAIL: {failed}\n{text}")

        # Only GET /metrics, a bounded request.
        assert raw_http(metrics, b"POST /metrics HTTP/1.1\r\n\r\n").startswith("HTTP/1.1 405"), "POST"
        assert raw_http(metrics, b"GET / HTTP/1.1\r\n\r\n").startswith("HTTP/1.1 404"), "other path"
        assert raw_http(metrics, b"GET /metrics HTTP/1.1\r\nX: " + b"a" * 8000).startswith(
            "HTTP/1.1 431"), "oversized request"
        # Scrapers that send nothing fill the scraper slots; the key service goes on.
        silent = [socket.create_connection(("127.0.0.1", metrics)) for _ in range(6)]
        assert query(work, service, "99") == "-53"
        for s in silent:
            s.close()
        scrape(metrics)
        server.terminate()
        assert server.wait(timeout=30) == 0
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()


main()
