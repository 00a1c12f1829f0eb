"""--verbose tells each request and what came of it on standard error, in
order, one line each, with no secret among them; without it nothing changes."""

import re

from conftest import ALL_DONE, run_config, serve_series, series_folders
from test_convert import make_image

SECRETS = ["pw-7070", "Bearer tok-8080", "tok-8080", "sess=ck-9090", "ck-9090"]
LINE = re.compile(r"^GET (\S+): status (\d+), (\d+) bytes, \d+\.\d{3} s(?:, final address (\S+))?$")


def verbose_setup(sandbox, http_server):
    """p3 redirects, p2 is rate-limited once with Retry-After, p001 is there
    only as p1: a spelling change after 404s."""
    serve_series(http_server, "w", ["p003.jpg"])
    serve_series(http_server, "v", ["p002.jpg", "p1.jpg"])
    http_server.set_script({
        "/v/p003.jpg": {"redirect": "/w/p003.jpg"},
        "/v/p002.jpg": {"statuses": [429, 200], "headers": {"Retry-After": "1"}},
    })
    config = run_config(sandbox, auto=False)
    config["downloadTarget"]["exts"] = ["jpg"]
    config["downloader"]["parallelRequests"] = 1  # one request at a time: a fixed order
    config["downloader"]["headers"] = {
        http_server.base_url: {"Authorization": "Bearer tok-8080", "Cookie": "sess=ck-9090"}}
    sandbox.write_config(config)
    return http_server.url("v/p003.jpg").replace("http://", "http://user:pw-7070@")


def test_verbose_lines_follow_the_requests_in_order(sandbox, http_server):
    address = verbose_setup(sandbox, http_server)

    result = sandbox.run(args=["--verbose", address])

    assert result.exit_code == 0, result.stderr
    assert result.bodies[-1] == ALL_DONE
    base = http_server.base_url.replace("http://", "http://user:***@")
    lines = [line for line in result.stderr.splitlines() if not line.startswith(("全て", "/"))]
    told = []
    for line in lines:
        match = LINE.match(line)
        if match:
            asked, status, size, final = match.groups()
            told.append(("GET", asked.removeprefix(base), int(status), final and
                         final.removeprefix(base).removeprefix(http_server.base_url)))
            if int(status) == 200:
                assert int(size) > 64
        else:
            told.append(line.replace(base, ""))
    # p001 in every other spelling of the configured extension, then p1.
    assert told == [
        ("GET", "/v/p003.jpg", 200, "/w/p003.jpg"),
        ("GET", "/v/p002.jpg", 429, None),
        "retry 2 of 2 after waiting 1 s: /v/p002.jpg",
        ("GET", "/v/p002.jpg", 200, None),
        ("GET", "/v/p001.jpg", 404, None),
        ("GET", "/v/p001.JPG", 404, None),
        ("GET", "/v/p1.jpg", 200, None),
        "spelling changed: /v/p1.jpg",
    ], result.stderr
    # The server saw the same requests, in the same order.
    assert http_server.requests() == ["/v/p003.jpg", "/w/p003.jpg", "/v/p002.jpg",
                                      "/v/p002.jpg", "/v/p001.jpg", "/v/p001.JPG", "/v/p1.jpg"]
    for secret in SECRETS:
        assert secret not in result.stderr


def test_without_the_option_no_request_is_told(sandbox, http_server):
    address = verbose_setup(sandbox, http_server)

    result = sandbox.run(args=[address])

    assert result.exit_code == 0, result.stderr
    assert "GET " not in result.stderr and "retry" not in result.stderr
    for secret in SECRETS:
        assert secret not in result.stderr


def test_verbose_tells_each_conversion(sandbox, http_server, tmp_path):
    # The JPEG on top makes JPEG the target: one PNG converts, the other is
    # no image at all.
    for name, fmt in (("p001.png", "png"), ("p003.jpg", "jpg")):
        path = http_server.root / "c" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(make_image(tmp_path, name, "10x6", fmt))
    (http_server.root / "c" / "p002.png").write_bytes(b"no image at all, under a png name")
    config = run_config(sandbox)
    config["downloader"]["parallelRequests"] = 1
    sandbox.write_config(config)

    result = sandbox.run(args=["-v", http_server.url("c/p003.jpg")])

    assert result.exit_code == 3, result.stderr  # one file failed to convert
    [folder] = series_folders(sandbox.download_dir)
    told = sorted(line for line in result.stderr.splitlines() if "convert" in line)
    assert told == [f"converted to jpg: {folder}/p001.png",
                    f"not converted to jpg: {folder}/p002.png"], result.stderr


REFUSED = re.compile(r"^GET (\S+): redirect refused \((.*)\)$")
# The first spelling of each number redirects where no request follows;
# every other spelling is missing.
HOSTILE = [
    ("/h/p004.png", "gopher://127.0.0.1/x", "not http or https: gopher://127.0.0.1/x",
     "http(s)以外へのリダイレクト"),
    ("/h/p003.png", "http://[::1/x", "malformed Location: http://[::1/x", "リダイレクト先が不正"),
    ("/h/p002.png", "/h/a\x01b\x7f.png", "malformed Location: /h/a\ufffdb\ufffd.png",
     "リダイレクト先が不正"),
    ("/h/p001.png", "/h/p001.png", "more than 10 redirects: {base}/h/p001.png",
     "リダイレクトが多すぎる"),
]


def test_a_refused_redirect_has_its_line_and_names_the_failure(sandbox, http_server):
    http_server.set_script({path: {"redirect": location} for path, location, _, _ in HOSTILE})
    config = run_config(sandbox, auto=False)
    config["downloadTarget"]["exts"] = ["png"]
    config["downloader"]["parallelRequests"] = 1  # one request at a time: a fixed order
    sandbox.write_config(config)

    result = sandbox.run(args=["--verbose", http_server.url("h/p004.png")])

    assert result.exit_code == 3, result.stderr
    base = http_server.base_url
    told = [line for line in result.stderr.splitlines() if line.startswith("GET ")]
    # One line per request the run made, in order: the hops of the loop are
    # one request's.
    asked = []
    for target in http_server.requests():
        if not (asked and target == asked[-1] == "/h/p001.png"):
            asked.append(target)
    assert [line.split(" ")[1].rstrip(":").removeprefix(base) for line in told] == asked
    assert http_server.requests().count("/h/p001.png") == 11
    refused = {}
    for line in told:
        match = REFUSED.match(line)
        if match:
            refused[match.group(1).removeprefix(base)] = match.group(2)
        else:
            assert LINE.match(line) and ": status 404, " in line, line
    assert refused == {path: why.format(base=base) for path, _, why, _ in HOSTILE}
    # The log names the refused redirect of each number, not the 404 of the
    # spellings tried after it.
    reasons = [r.message for r in result.log_records if r.message.startswith("ダウンロード失敗の理由")]
    assert sorted(reasons) == sorted([
        "ダウンロード失敗の理由：http(s)以外へのリダイレクト：1件",
        "ダウンロード失敗の理由：リダイレクト先が不正：2件",
        "ダウンロード失敗の理由：リダイレクトが多すぎる：1件"])
