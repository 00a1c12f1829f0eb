"""Secrets go only to the site they were set for: request headers keyed by
site, a cookies file read through the HTTP client's own cookie engine, and
neither value ever shown in the log, a notification, the terminal or the
queue file."""

import json
import os
import shutil
import sys

import pytest

from conftest import (FAILURE, SOURCE_DIR, UNEXPECTED, HttpServer, finish, messages,
                      run_config, serve_series, series_folders, start_with_hosts)

sys.path.insert(0, str(SOURCE_DIR / "tests" / "support"))
from nginx import Nginx  # noqa: E402

OTHER = "その他"
READ_FAILED = "設定ファイルは存在するが読み込み失敗。error："
COOKIES_UNUSABLE = "クッキーファイルを使えません。downloader.cookiesFile："
READABLE_BY_OTHERS = "秘密を含むファイルを他のユーザーも読めます："
NEW_FORM = '{"https://img.example.com": {"Cookie": "…"}}'
NAMED_HOSTS = "127.0.0.1 gallery.tovrin-test img.gallery.tovrin-test\n"

# 127.0.0.1 sends /own/p2.png on to the other host.
TWO_HOSTS = """
server {
    listen 127.0.0.1:@PORT0@;
    root @ROOT@;
    location = /own/p2.png { return 302 http://127.0.0.2:@PORT1@/away/p2.png; }
}
server {
    listen 127.0.0.2:@PORT1@;
    root @ROOT@;
}
"""

IP_COOKIE = "ck-ip-1111"
HTTPONLY_COOKIE = "ck-httponly-5555"
DOMAIN_COOKIE = "ck-domain-2222"
SECURE_COOKIE = "ck-secure-3333"
EXPIRED_COOKIE = "ck-expired-4444"
COOKIES = "\n".join([
    "# Netscape HTTP Cookie File",
    f"127.0.0.1\tFALSE\t/\tFALSE\t0\tipck\t{IP_COOKIE}",
    f"#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t0\thock\t{HTTPONLY_COOKIE}",
    f".gallery.tovrin-test\tTRUE\t/\tFALSE\t0\tdomck\t{DOMAIN_COOKIE}",
    f"gallery.tovrin-test\tFALSE\t/\tTRUE\t0\tsecck\t{SECURE_COOKIE}",
    f"gallery.tovrin-test\tFALSE\t/\tFALSE\t1\toldck\t{EXPIRED_COOKIE}",
    "this line is no cookie",
]) + "\n"
COOKIE_VALUES = [IP_COOKIE, HTTPONLY_COOKIE, DOMAIN_COOKIE, SECURE_COOKIE, EXPIRED_COOKIE]

needs_namespace = pytest.mark.skipif(os.geteuid() != 0 or shutil.which("unshare") is None,
                                     reason="a private mount namespace needs root and unshare")


@pytest.fixture
def server(tmp_path):
    nginx = Nginx(tmp_path / "nginx", TWO_HOSTS)
    yield nginx
    nginx.stop()


def config_with(sandbox, **downloader):
    config = run_config(sandbox, auto=False)
    config["downloadTarget"]["exts"] = ["png"]
    config["downloader"].update(downloader)
    return config


def write_private(path, text, mode=0o600):
    path.write_text(text, encoding="utf-8")
    path.chmod(mode)
    return path


def requests_under(server, folder):
    return [r for r in server.access_log() if r.target.startswith(f"/{folder}/")]


def saved_names(sandbox):
    return sorted(p.name for folder in series_folders(sandbox.download_dir)
                  for p in folder.iterdir())


def assert_never_shown(sandbox, result, secrets):
    places = {
        "log": result.log_text or "",
        "notifications": "\n".join(result.bodies + result.summaries),
        "stderr": result.stderr,
        "stdout": result.stdout,
        "queue file": sandbox.queue_file.read_text(encoding="utf-8")
        if sandbox.queue_file.exists() else "",
    }
    for place, text in places.items():
        for secret in secrets:
            assert secret not in text, f"{secret} in the {place}"


@needs_namespace
def test_cookies_file_cookies_go_where_their_domain_path_secure_and_expiry_say(
        sandbox, clipboard, server):
    for folder, names in (("ip", 3), ("other", 2), ("gal", 2), ("img", 2)):
        serve_series(server, folder, [f"p{n}.png" for n in range(1, names + 1)])
    cookies = write_private(sandbox.root / "cookies.txt", COOKIES)
    sandbox.write_config(config_with(sandbox, cookiesFile=str(cookies), parallelRequests=3))
    sandbox.config_file.chmod(0o600)
    port = server.ports[0]
    clipboard.set_text("\n".join([
        server.url("ip/p3.png"),
        server.url("other/p2.png", port_index=1, host="127.0.0.2"),
        f"http://gallery.tovrin-test:{port}/gal/p2.png",
        f"http://img.gallery.tovrin-test:{port}/img/p2.png",
    ]))

    result = finish(sandbox, start_with_hosts(sandbox, NAMED_HOSTS))

    assert result.exit_code == 0, result.stderr
    assert len(saved_names(sandbox)) == 9
    ip_requests = requests_under(server, "ip")
    assert len(ip_requests) >= 3
    for record in ip_requests:
        assert sorted(record.cookie.split("; ")) == [f"hock={HTTPONLY_COOKIE}", f"ipck={IP_COOKIE}"]
    assert {r.cookie for r in requests_under(server, "other")} == {"-"}
    # Not the secure cookie over http, not the expired one; the domain
    # cookie on the domain and its subdomain alike.
    for folder in ("gal", "img"):
        assert {r.cookie for r in requests_under(server, folder)} == {f"domck={DOMAIN_COOKIE}"}
    assert messages(result.log_records, FAILURE, COOKIES_UNUSABLE) == []
    assert messages(result.log_records, OTHER) == []
    assert cookies.read_text(encoding="utf-8") == COOKIES  # never written back
    assert_never_shown(sandbox, result, COOKIE_VALUES)


def test_headers_go_to_the_site_of_their_key_and_nothing_follows_a_redirect(
        sandbox, clipboard, server):
    serve_series(server, "own", ["p1.png", "p3.png"])
    serve_series(server, "away", ["p2.png"])
    serve_series(server, "other", ["p1.png", "p2.png"])
    token = "Bearer tok-http-7777"
    https_only = "https-only=ck-https-8888"
    cookies = write_private(sandbox.root / "cookies.txt", COOKIES)
    sandbox.write_config(config_with(
        sandbox, cookiesFile=str(cookies), parallelRequests=2,
        headers={"http://127.0.0.1": {"Authorization": token},
                 "https://127.0.0.1": {"Cookie": https_only}}))
    sandbox.config_file.chmod(0o600)
    clipboard.set_text(server.url("own/p3.png") + "\n"
                       + server.url("other/p2.png", port_index=1, host="127.0.0.2"))

    result = sandbox.run()

    assert result.exit_code == 0, result.stderr
    assert saved_names(sandbox) == ["p001.png", "p001.png", "p002.png", "p002.png", "p003.png"]
    own = requests_under(server, "own")
    assert [r.target for r in own] == ["/own/p3.png", "/own/p2.png", "/own/p1.png"]
    for record in own:  # the http key only, and the file's cookies
        assert record.authorization == token
        assert sorted(record.cookie.split("; ")) == [f"hock={HTTPONLY_COOKIE}", f"ipck={IP_COOKIE}"]
    elsewhere = requests_under(server, "away") + requests_under(server, "other")
    assert [r.target for r in requests_under(server, "away")] == ["/away/p2.png"]
    assert {(r.authorization, r.cookie) for r in elsewhere} == {("-", "-")}
    assert_never_shown(sandbox, result, [token, "tok-http-7777", https_only, "ck-https-8888"]
                       + COOKIE_VALUES)


def test_a_cookie_header_keyed_by_host_and_port_stays_there(sandbox, clipboard, server):
    serve_series(server, "own", ["p1.png", "p3.png"])
    serve_series(server, "away", ["p2.png"])
    secret = "session=9f8e7d6c5b4a"
    sandbox.write_config(config_with(
        sandbox, headers={server.url("/"): {"Cookie": secret, "X-Token": "tok-31337"}},
        userAgent="probe/1"))
    sandbox.config_file.chmod(0o600)
    clipboard.set_text(server.url("own/p3.png"))

    result = sandbox.run()

    assert result.exit_code == 0, result.stderr
    assert saved_names(sandbox) == ["p001.png", "p002.png", "p003.png"]
    own = requests_under(server, "own")
    assert [r.target for r in own] == ["/own/p3.png", "/own/p2.png", "/own/p1.png"]
    assert {(r.cookie, r.user_agent) for r in own} == {(secret, "probe/1")}
    assert [(r.target, r.cookie) for r in requests_under(server, "away")] == [
        ("/away/p2.png", "-")]
    assert_never_shown(sandbox, result, [secret, "9f8e7d6c5b4a", "tok-31337"])


def test_the_flat_headers_form_is_refused_and_nothing_is_sent(sandbox, clipboard, server):
    serve_series(server, "files", ["p1.png", "p2.png"])
    secret = "session=flat-9f8e7d6c"
    config = config_with(sandbox, headers={"Cookie": secret})
    sandbox.write_config(config)
    sandbox.config_file.chmod(0o600)
    clipboard.set_text(server.url("files/p2.png"))

    result = sandbox.run()

    assert result.exit_code == 0, result.stderr
    [record] = messages(result.log_records, UNEXPECTED, READ_FAILED)
    assert 'downloader.headers["Cookie"]' in record
    assert NEW_FORM in record
    assert {r.cookie for r in server.access_log()} == {"-"}
    assert_never_shown(sandbox, result, [secret, "flat-9f8e7d6c"])


def test_a_missing_cookies_file_is_reported_and_the_run_goes_on(sandbox, clipboard, server):
    serve_series(server, "files", ["p1.png", "p2.png"])
    sandbox.write_config(config_with(sandbox, cookiesFile="~/exports/cookies.txt"))
    sandbox.config_file.chmod(0o600)
    clipboard.set_text(server.url("files/p2.png"))

    result = sandbox.run()

    assert result.exit_code == 0, result.stderr
    assert saved_names(sandbox) == ["p001.png", "p002.png"]
    [record] = messages(result.log_records, FAILURE, COOKIES_UNUSABLE)
    assert "ENOENT" in record
    assert str(sandbox.home / "exports" / "cookies.txt") in record
    assert {r.cookie for r in server.access_log()} == {"-"}


@pytest.mark.parametrize("config_mode, cookies_mode, secret, named", [
    (0o644, 0o600, "headers", ["config"]),
    (0o640, 0o604, "cookies", ["config", "cookies"]),
    (0o600, 0o640, "cookies", ["cookies"]),
    (0o600, 0o600, "both", []),
    (0o644, 0o644, None, []),
], ids=["config readable", "both readable", "cookies file readable", "private", "no secret"])
def test_secret_files_others_can_read_are_named_once(
        sandbox, clipboard, server, config_mode, cookies_mode, secret, named):
    serve_series(server, "files", ["p1.png"])
    cookies = write_private(sandbox.root / "cookies.txt", COOKIES, cookies_mode)
    settings = {}
    if secret in ("headers", "both"):
        settings["headers"] = {"https://example.com": {"Authorization": "Bearer x"}}
    if secret in ("cookies", "both"):
        settings["cookiesFile"] = str(cookies)
    sandbox.write_config(config_with(sandbox, **settings))
    sandbox.config_file.chmod(config_mode)
    clipboard.set_text(server.url("files/p1.png"))

    result = sandbox.run()

    assert result.exit_code == 0, result.stderr
    paths = {"config": str(sandbox.config_file), "cookies": str(cookies)}
    expected = [READABLE_BY_OTHERS + "、".join(paths[n] for n in named)] if named else []
    assert messages(result.log_records, OTHER) == expected
    assert sandbox.config_file.stat().st_mode & 0o777 == config_mode  # left as it was
    assert cookies.stat().st_mode & 0o777 == cookies_mode


def test_a_configured_cookie_and_the_files_go_out_on_one_line(sandbox, clipboard, tmp_path):
    # The raw request, header line by header line: an access log would
    # join two Cookie lines into one.
    headers_file = tmp_path / "headers.jsonl"
    server = HttpServer(tmp_path / "www", tmp_path, ["--headers", str(headers_file)])
    try:
        serve_series(server, "c", ["p1.png", "p2.png"])
        cookies = write_private(sandbox.root / "cookies.txt", "\n".join([
            "# Netscape HTTP Cookie File",
            "127.0.0.1\tFALSE\t/\tFALSE\t0\tjar\tck-jar-1212",
            "127.0.0.1\tFALSE\t/\tFALSE\t0\tsame\tck-file-3434",
        ]) + "\n")
        configured = "conf=ck-conf-5656; same=ck-conf-7878"
        sandbox.write_config(config_with(
            sandbox, cookiesFile=str(cookies), parallelRequests=2,
            headers={server.base_url: {"Cookie": configured}}))
        sandbox.config_file.chmod(0o600)
        clipboard.set_text(server.url("c/p2.png"))

        result = sandbox.run()
    finally:
        server.stop()

    assert result.exit_code == 0, result.stderr
    assert saved_names(sandbox) == ["p001.png", "p002.png"]
    sent = [json.loads(line) for line in headers_file.read_text().splitlines()]
    assert sorted(r["target"] for r in sent) == ["/c/p1.png", "/c/p2.png"]
    for request in sent:
        [cookie] = [value for name, value in request["lines"] if name.lower() == "cookie"]
        # The configured value of a cookie both name wins.
        assert sorted(cookie.split("; ")) == [
            "conf=ck-conf-5656", "jar=ck-jar-1212", "same=ck-conf-7878"], cookie
    assert_never_shown(sandbox, result, ["ck-jar-1212", "ck-file-3434", "ck-conf-5656",
                                         "ck-conf-7878"])
