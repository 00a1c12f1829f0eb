"""--trace writes the run's timeline as Chrome trace-event JSON: every
request with its waits and its answer, every page's wait for a thread, its
conversion and its apply, in that order, and no secret anywhere in it."""

import json
from collections import defaultdict

from conftest import run_config, series_folders
from test_convert import make_image

SECRETS = ["pw-7070", "tok-8080", "ck-9090"]
PAGES = {"p005.png": "image", "p004.png": "image", "p002.png": "image", "p001.png": "no image"}


def trace_setup(sandbox, http_server, tmp_path):
    """p003 is missing, p002 is rate-limited once with Retry-After, p001 is
    no picture at all: it fails to convert."""
    for name, kind in PAGES.items():
        path = http_server.root / "t" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        data = make_image(tmp_path, name, "16x12", "png") if kind == "image" else b"not a picture"
        path.write_bytes(data)
    http_server.set_script({
        "/t/p002.png": {"statuses": [429, 200], "headers": {"Retry-After": "1"}},
    })
    config = run_config(sandbox)
    config["convertable"]["force"] = "webp"
    config["downloadTarget"]["exts"] = ["png"]
    config["downloader"]["headers"] = {
        http_server.base_url: {"Authorization": "Bearer tok-8080", "Cookie": "sess=ck-9090"}}
    sandbox.write_config(config)
    return http_server.url("t/p005.png").replace("http://", "http://user:pw-7070@")


def tracks(events):
    """The async events by (category, id), in the file's order, each track's
    begins and ends checked to nest."""
    by_track = defaultdict(list)
    for event in events:
        if event["ph"] in "be":
            by_track[(event["cat"], event["id"])].append(event)
    for track in by_track.values():
        open_spans = []
        for event in track:
            if event["ph"] == "b":
                open_spans.append(event)
            else:
                begun = open_spans.pop()
                assert begun["name"] == event["name"] and begun["ts"] <= event["ts"], track
    return by_track


def spans(track, name):
    """(begin, end, args of both) of each span called `name` on one track."""
    begins = [e for e in track if e["ph"] == "b" and e["name"] == name]
    ends = [e for e in track if e["ph"] == "e" and e["name"] == name]
    assert len(begins) == len(ends), track
    return [(b["ts"], e["ts"], {**b.get("args", {}), **e.get("args", {})})
            for b, e in zip(begins, ends)]


def test_trace_holds_each_page_in_order_without_secrets(sandbox, http_server, tmp_path):
    address = trace_setup(sandbox, http_server, tmp_path)
    trace_file = tmp_path / "run.json"

    result = sandbox.run(args=["--trace", str(trace_file), address])

    assert result.exit_code == 3, result.stderr  # p003 missing, p001 not converted
    text = trace_file.read_text()
    for secret in SECRETS:
        assert secret not in text
    events = json.loads(text)
    assert isinstance(events, list) and events
    for event in events:
        assert {"ph", "name", "cat", "ts", "pid", "tid"} <= event.keys(), event
        assert isinstance(event["ts"], (int, float))
    by_track = tracks(events)

    requests = defaultdict(list)  # path: [(begin, end, args)] per try
    for (cat, _), track in by_track.items():
        if cat == "request":
            [(begin, end, args)] = spans(track, "GET")
            path = args["url"].split("@", 1)[1].split("/", 1)[1]
            assert args["url"].startswith("http://user:***@"), args
            requests["/" + path].append((begin, end, args, track))
    conversions = {}
    for (cat, _), track in by_track.items():
        if cat == "conversion":
            [(begin, end, args)] = spans(track, "conversion")
            # A page is known by its saved file, named as its address.
            conversions["/t/" + args["page"].rsplit("/", 1)[1]] = (begin, end, args, track)
    applied = {e["args"]["file"].rsplit("/", 1)[1]: e for e in events
               if e["ph"] == "X" and e["name"] == "apply"}

    # The miss: each spelling answered 404, and no conversion.
    missed = [args for path in requests if path.startswith("/t/p003") for *_, args, _ in
              [requests[path][0]]]
    assert missed and all(args["outcome"] != "body" for args in missed)
    assert not any(path.startswith("/t/p003") for path in conversions)
    # The rate-limited page: a try that ended 429, then a wait, then its body.
    tries = requests["/t/p002.png"]
    waits = [w for *_, track in tries for w in spans(track, "rate-limit wait")]
    assert waits and waits[0][1] - waits[0][0] >= 900_000, tries  # Retry-After: 1 s, in µs
    assert tries[-1][2]["outcome"] == "body"
    assert any("429" in args["outcome"] or args.get("status") == "429" for *_, args, _ in tries) \
        or any(s[2].get("status") == "429" for *_, track in tries
               for s in spans(track, "waiting for the answer"))

    folder, = series_folders(sandbox.download_dir)
    for name in PAGES:
        path = "/t/" + name
        got_begin, got_end, got_args, request_track = requests[path][-1]
        assert got_args["outcome"] == "body"
        # Queued (or waiting), then sent to its first byte, then received.
        [(sent, first_byte, answer)] = spans(request_track, "waiting for the answer")[-1:]
        [(received_from, received_to, _)] = spans(request_track, "receiving")[-1:]
        assert got_begin <= sent <= first_byte <= received_from <= received_to <= got_end
        assert answer["status"] == "200"
        # Then its conversion: a wait for a thread, the conversion, the apply.
        conv_begin, conv_end, conv_args, conversion_track = conversions[path]
        [(wait_from, wait_to, _)] = spans(conversion_track, "waiting for a thread")
        [(conv_from, conv_to, _)] = spans(conversion_track, "converting")
        assert got_end <= conv_begin <= wait_from <= wait_to <= conv_from <= conv_to <= conv_end
        apply = applied[name]
        assert conv_end <= apply["ts"]
        converted = PAGES[name] == "image"
        assert (conv_args["outcome"] == "converted") == converted, conv_args
        assert (folder / name.replace(".png", ".webp")).exists() == converted
    # The run's phases on the main thread.
    names = {e["name"] for e in events if e["ph"] == "X"}
    assert {"walk", "save", "conversion pass", "apply"} <= names


def test_an_unwritable_trace_file_stops_the_run_before_any_request(sandbox, http_server,
                                                                    tmp_path):
    address = trace_setup(sandbox, http_server, tmp_path)

    result = sandbox.run(args=["--trace", str(tmp_path / "no" / "such" / "run.json"), address])

    assert result.exit_code == 1
    assert "cannot write the trace file" in result.stderr
    assert http_server.requests() == []
