"""The optional downloader settings of the configuration file, and integers
read exactly: old files keep working, bad values fall back to the defaults
with one log record, and a new file lists every setting."""

import json

import pytest

from conftest import (ALL_DONE, STARTED, UNEXPECTED, folder_contents, run_config, serve_series,
                      series_folders)

READ_FAILED = "設定ファイルは存在するが読み込み失敗。error："
NO_IMAGE_URLS = "有効な画像のURLがありません。"
SECRET = "S3cretCookie"


def page_only_config(sandbox):
    """A configuration under which an .html address is an image: taken from
    the file, a page address is accepted; with the defaults it is not."""
    config = run_config(sandbox)
    config["downloadTarget"]["exts"] = ["html"]
    return config


def test_a_file_without_the_new_keys_is_read_as_before(sandbox, clipboard):
    config = page_only_config(sandbox)
    assert set(config["downloader"]) == {"timeoutInterval", "tryCountLimit"}
    sandbox.write_config(config)
    before = sandbox.config_file.read_bytes()
    clipboard.set_text("https://127.0.0.1:1/a/img001.jpg")
    result = sandbox.run()
    # jpg is no image under the file's exts, so the file was used.
    assert result.bodies == [NO_IMAGE_URLS]
    assert result.log_text in (None, "")
    assert sandbox.config_file.read_bytes() == before  # never rewritten


def test_a_file_without_the_new_keys_downloads_a_series(sandbox, clipboard, http_server):
    served = serve_series(http_server, "book", ["p1.jpg", "p2.jpg", "p3.jpg"])
    sandbox.write_config(run_config(sandbox))
    clipboard.set_text(http_server.url("book/p3.jpg"))
    result = sandbox.run()
    assert result.bodies == [STARTED, ALL_DONE]
    [folder] = series_folders(sandbox.download_dir)
    assert folder_contents(folder) == {
        "p001.jpg": served["p1.jpg"], "p002.jpg": served["p2.jpg"], "p003.jpg": served["p3.jpg"]}
    assert not [r for r in result.log_records if r.category == UNEXPECTED]


def test_a_file_with_every_new_key_is_read(sandbox, clipboard):
    config = page_only_config(sandbox)
    config["downloader"].update({
        "referer": "https://127.0.0.1/gallery/", "userAgent": "Mozilla/5.0 (X11)",
        "headers": {"https://127.0.0.1": {"Cookie": f"session={SECRET}", "Accept": "image/*"},
                    "http://*.example.org:8080": {"Authorization": f"Bearer {SECRET}"}},
        "cookiesFile": "~/cookies.txt",
        "parallelRequests": 8})
    sandbox.write_config(config)
    clipboard.set_text("https://127.0.0.1:1/a/img001.jpg")
    result = sandbox.run()
    assert result.bodies == [NO_IMAGE_URLS]
    assert result.log_text in (None, "")


def with_downloader(key, value):
    return lambda config: config["downloader"].__setitem__(key, value)


def with_site_headers(headers):
    return with_downloader("headers", {"https://127.0.0.1": headers})


# Each case turns the page-only configuration into a file that must not be
# read: (id, change of the parsed config, or raw text replacement).
INVALID = [
    ("referer other word", with_downloader("referer", "same-origin")),
    ("referer relative", with_downloader("referer", "/gallery/")),
    ("referer ftp", with_downloader("referer", "ftp://host/")),
    ("referer with a line break", with_downloader("referer", "https://host/\r\nX-Evil: 1")),
    ("referer not a string", with_downloader("referer", True)),
    ("user agent with a line break", with_downloader("userAgent", "agent\nX-Evil: 1")),
    ("user agent not a string", with_downloader("userAgent", 5)),
    ("header name with a colon", with_site_headers({"Cookie:": SECRET})),
    ("header name with a line break", with_site_headers({"X\nY": SECRET})),
    ("header name with a space", with_site_headers({"X Y": SECRET})),
    ("header value with a line break", with_site_headers({"Cookie": f"a={SECRET}\r\nX-Evil: 1"})),
    ("header value not a string", with_site_headers({"Cookie": 1, "Accept": SECRET})),
    ("headers not an object", with_downloader("headers", [f"Cookie: {SECRET}"])),
    ("headers in the flat form", with_downloader("headers", {"Cookie": f"session={SECRET}"})),
    ("site key with a path", with_downloader("headers", {"https://h/a": {"Cookie": SECRET}})),
    ("site key of another scheme", with_downloader("headers", {"ftp://h": {"Cookie": SECRET}})),
    ("site headers not an object", with_downloader("headers", {"https://h": f"Cookie: {SECRET}"})),
    ("cookies file relative", with_downloader("cookiesFile", "cookies.txt")),
    ("cookies file not a string", with_downloader("cookiesFile", ["/a"])),
    ("parallel requests zero", with_downloader("parallelRequests", 0)),
    ("parallel requests too many", with_downloader("parallelRequests", 65)),
    ("parallel requests fraction", with_downloader("parallelRequests", 2.5)),
    ("parallel requests as text", with_downloader("parallelRequests", "4")),
    ("numRange_min below 64 bits", ("\"numRange_min\": 1", "\"numRange_min\": -9223372036854775809")),
    ("numRange_max above 64 bits", ("\"numRange_max\": 3000", "\"numRange_max\": 9223372036854775808")),
    ("integer that only a double rounds", ("\"numRange_max\": 3000", "\"numRange_max\": 3000.0000000000001")),
    ("raw line break inside a header value",
     ("\"headers\": {}", "\"headers\": {\"https://h\": {\"Cookie\": \"" + SECRET + "\n\"}}")),
]


@pytest.mark.parametrize("change", [c for _, c in INVALID], ids=[i for i, _ in INVALID])
def test_an_invalid_value_falls_back_to_the_defaults_with_one_record(sandbox, clipboard, change):
    config = page_only_config(sandbox)
    config["downloader"]["headers"] = {}
    if callable(change):
        change(config)
        text = json.dumps(config, indent=2, ensure_ascii=False)
    else:
        text = json.dumps(config, indent=2, ensure_ascii=False)
        assert change[0] in text
        text = text.replace(change[0], change[1])
    sandbox.write_config(text)
    clipboard.set_text("https://127.0.0.1:1/a/page.html")
    result = sandbox.run()
    # Under the file's exts the page would be taken; the defaults refuse it.
    assert result.bodies == [NO_IMAGE_URLS]
    [record] = result.log_records
    assert record.category == UNEXPECTED
    assert record.message.startswith(READ_FAILED)
    assert len(record.message) > len(READ_FAILED)
    assert SECRET not in result.log_text
    assert SECRET not in "".join(result.bodies)
    assert result.config_text == text  # left as it was


def test_integers_spelt_with_a_fraction_or_exponent_still_read(sandbox, clipboard):
    text = json.dumps(page_only_config(sandbox), indent=2)
    text = text.replace("\"numRange_max\": 3000", "\"numRange_max\": 3.0e3")
    text = text.replace("\"tryCountLimit\": 2", "\"tryCountLimit\": 2.0")
    sandbox.write_config(text)
    clipboard.set_text("https://127.0.0.1:1/a/img001.jpg")
    result = sandbox.run()
    assert result.bodies == [NO_IMAGE_URLS]
    assert result.log_text in (None, "")


def test_a_new_file_lists_the_new_keys_with_their_defaults(sandbox, clipboard):
    result = sandbox.run()
    downloader = result.config["downloader"]
    assert downloader["userAgent"].startswith("tovrin/")
    assert len(downloader["userAgent"]) > len("tovrin/")
    assert {k: v for k, v in downloader.items() if k != "userAgent"} == {
        "timeoutInterval": 10, "tryCountLimit": 2, "referer": "origin", "headers": {},
        "parallelRequests": 4, "cookiesFile": "", "cookiesFromBrowser": ""}
    # The new file reads back without a record.
    assert sandbox.run().log_text in (None, "")
