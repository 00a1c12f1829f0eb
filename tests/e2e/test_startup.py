"""Start-up of the binary: program files, configuration and clipboard intake,
up to the runs that end before any download."""

import json
import re
import stat
import urllib.parse

import pytest


def default_config(download_dir):
    return {
        "convertable": {"auto": True, "force": ""},
        "downloader": {"timeoutInterval": 10, "tryCountLimit": 2},
        "downloadSave": {
            "directory": "file://" + urllib.parse.quote(str(download_dir)) + "/",
            "file_zeroPadding": True,
            "file_zeroPadding_digitMin": 3,
        },
        "downloadTarget": {
            "exts": ["webp", "jpg", "png", "gif"],
            "numRange_max": 3000,
            "numRange_min": 1,
        },
        "formatConvert": {
            "cgImageNormalize_isOn": True,
            "jpegEncode_quality": 0.7,
            "webpEncode_quality": 80,
        },
        "z_developerOnly": {"downloadFolder_notCreateTimestampFolder": False},
    }


def assert_ended_early(result, message):
    assert result.exit_code == 0, result.stderr
    assert result.bodies == [message]
    assert result.summaries == ["Tovrin"]
    assert result.queue_text is None  # the queue file is not touched


def test_empty_clipboard_creates_the_default_configuration(sandbox, clipboard):
    result = sandbox.run()
    assert_ended_early(result, "有効なURLがありません。")
    # A new file also lists the optional settings with their defaults.
    expected = default_config(sandbox.download_dir)
    expected["downloader"].update({"referer": "origin", "headers": {}, "parallelRequests": 4,
                                   "cookiesFile": "", "cookiesFromBrowser": "",
                                   "userAgent": result.config["downloader"]["userAgent"]})
    expected["notification"] = {"progress": True}
    expected["downloadSave"].update({"archive": "", "archive_keepFolder": False})
    assert result.config == expected
    assert expected["downloader"]["userAgent"].startswith("tovrin/")
    assert stat.S_IMODE(sandbox.config_file.stat().st_mode) & 0o077 == 0
    assert result.log_text in (None, "")  # nothing logged, nothing trimmed
    assert not sandbox.download_dir.exists()  # made only when a series is saved


def test_desktop_path_is_percent_encoded_in_the_directory(sandbox, clipboard):
    sandbox.set_desktop(sandbox.home / "デスク トップ")
    result = sandbox.run()
    directory = result.config["downloadSave"]["directory"]
    assert directory == "file://" + urllib.parse.quote(str(sandbox.download_dir)) + "/"
    assert "%20" in directory and " " not in directory


@pytest.mark.parametrize("text", [
    "",
    "ftp://host/a/img001.jpg\nsee https://host/a/img001.jpg",
    "HTTPS://HOST/A/IMG001.JPG\r\n\u3000\n",
], ids=["empty text", "no http line", "capital scheme"])
def test_clipboard_without_web_urls(sandbox, clipboard, text):
    clipboard.set_text(text)
    assert_ended_early(sandbox.run(), "有効なURLがありません。")


def test_clipboard_holding_an_image_only(sandbox, clipboard):
    clipboard.set_bytes(b"\x89PNG\r\n\x1a\n", target="image/png")
    assert_ended_early(sandbox.run(), "有効なURLがありません。")


def test_clipboard_without_image_urls(sandbox, clipboard):
    clipboard.set_text("https://host/a/page.html\r\n"
                       "  https://host/view.php?file=img001.jpg\u3000\n"
                       "https://host/a/\nhttps://host/a/img001\n")
    result = sandbox.run()
    assert_ended_early(result, "有効な画像のURLがありません。")
    assert result.config is not None  # loaded before the clipboard was read


def test_configured_extensions_decide_what_is_an_image(sandbox, clipboard):
    config = default_config(sandbox.download_dir)
    config["downloadTarget"]["exts"] = ["html"]
    sandbox.write_config(config)
    clipboard.set_text("https://host/a/img001.jpg")
    assert_ended_early(sandbox.run(), "有効な画像のURLがありません。")


def test_undecodable_configuration_logs_once_and_runs_on_defaults(sandbox, clipboard):
    sandbox.write_config("{ not json")
    clipboard.set_text("https://host/a/page.html")
    result = sandbox.run(env={"TZ": "Asia/Tokyo"})
    # The defaults include jpg, so only the default filter explains this
    # message for a clipboard without images; html is not an image either way.
    assert_ended_early(result, "有効な画像のURLがありません。")
    [record] = result.log_records
    assert record.category == "想定外"
    assert record.message.startswith("設定ファイルは存在するが読み込み失敗。error：")
    assert len(record.message) > len("設定ファイルは存在するが読み込み失敗。error：")
    assert record.time.endswith(" GMT+09:00")
    assert result.config_text == "{ not json"  # left as it was


def test_configuration_missing_a_key_is_not_taken_at_all(sandbox, clipboard):
    config = default_config(sandbox.download_dir)
    config["downloadTarget"]["exts"] = ["html"]
    del config["downloadSave"]["file_zeroPadding_digitMin"]
    sandbox.write_config(config)
    clipboard.set_text("https://host/a/page.html")
    result = sandbox.run()
    # With the file's exts the page would pass; with the defaults it does not.
    assert_ended_early(result, "有効な画像のURLがありません。")
    [record] = result.log_records
    assert record.category == "想定外"
    assert json.loads(result.config_text) == config


def test_files_follow_the_link_to_the_executable(sandbox, clipboard):
    link_dir = sandbox.root / "links"
    link_dir.mkdir()
    (link_dir / "grab").symlink_to(sandbox.executable)
    result = sandbox.run(argv0=str(link_dir / "grab"))
    assert_ended_early(result, "有効なURLがありません。")
    assert sandbox.config_file.exists()
    assert list(link_dir.iterdir()) == [link_dir / "grab"]


def test_log_time_stamp_in_utc_has_no_offset(sandbox, clipboard):
    sandbox.write_config("")
    result = sandbox.run(env={"TZ": "UTC"})
    [record] = result.log_records
    assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d GMT", record.time)


def test_no_session_bus_still_ends_normally(sandbox, clipboard, tmp_path):
    empty_runtime = tmp_path / "run"
    empty_runtime.mkdir()
    for env in ({"DBUS_SESSION_BUS_ADDRESS": f"unix:path={tmp_path}/no-such-socket"},
                {"XDG_RUNTIME_DIR": str(empty_runtime)}):
        unset = [] if "DBUS_SESSION_BUS_ADDRESS" in env else ["DBUS_SESSION_BUS_ADDRESS"]
        result = sandbox.run(env=env, unset=unset, timeout=30)
        assert result.exit_code == 0
        assert result.notifications == []
        assert result.duration < 20


def test_no_display_means_no_clipboard(sandbox, clipboard):
    clipboard.set_text("https://host/a/img001.jpg")
    result = sandbox.run(unset=["DISPLAY"])
    assert_ended_early(result, "有効なURLがありません。")


def test_bare_command_name_keeps_its_files_in_the_current_folder(sandbox, clipboard):
    # Started through PATH, argv[0] holds only the name.
    result = sandbox.run(argv0="tovrin")
    assert_ended_early(result, "有効なURLがありません。")
    assert (sandbox.root / "tovrin_config.json").exists()
    assert not sandbox.config_file.exists()
