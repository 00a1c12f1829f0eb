"""Whole runs of the binary against a local HTTP server: one series from the
clipboard to the saved files, and the closing notification for every mix of
failures."""

from conftest import (
    ALL_DONE, FAILURE, IDLE_QUEUE, SERIES_DONE, STARTED, STATUS, UNEXPECTED,
    DOWNLOAD_FOLDER_NAME, folder_contents, messages, run_config, seed_log, serve_series,
    series_folders)

HEADING = "全処理完了。ただし失敗があります。"


def test_one_series_lands_in_one_folder(sandbox, clipboard, http_server):
    served = serve_series(http_server, "book", [f"img{n:03}.jpg" for n in range(1, 6)])
    url = http_server.url("book/img005.jpg")
    old_lines = seed_log(sandbox, 4100)
    clipboard.set_text(url)

    result = sandbox.run()

    assert result.exit_code == 0, result.stderr
    assert result.bodies == [STARTED, ALL_DONE]
    assert result.summaries == ["Tovrin", "Tovrin"]
    [folder] = series_folders(sandbox.download_dir)
    assert DOWNLOAD_FOLDER_NAME.fullmatch(folder.name)
    assert folder_contents(folder) == served
    assert result.queue == IDLE_QUEUE

    # Trimmed to the newest 3999 lines: the old ones cut from the front, this
    # run's records whole at the end.
    lines = result.log_text.split("\n")
    assert lines[-1] == ""
    lines = lines[:-1]
    assert len(lines) == 3999
    new_lines = lines[lines.index(old_lines[-1]) + 1:]
    assert new_lines and lines == (old_lines + new_lines)[-3999:]
    records = [r for r in result.log_records if not r.message.startswith("old record")]
    assert [(r.category, r.message) for r in records][-1] == (STATUS, SERIES_DONE + url)
    assert messages(records, FAILURE) == []


def test_duplicate_url_is_skipped_once(sandbox, clipboard, http_server):
    serve_series(http_server, "a", ["p1.png", "p2.png"])
    url = http_server.url("a/p2.png")
    clipboard.set_text(f"{url}\n{url}\n")

    result = sandbox.run()

    assert result.exit_code == 0, result.stderr
    assert result.bodies == [
        STARTED,
        "ダウンロード試行済みなので除外します。\n" + url,
        f"{HEADING}\n重複URLを無視：1",
    ]
    assert len(series_folders(sandbox.download_dir)) == 1
    assert http_server.requests().count("/a/p2.png") == 1
    assert messages(result.log_records, STATUS, "ダウンロード試行済みのため除外。：") == [
        "ダウンロード試行済みのため除外。：" + url]


def test_rejected_url_and_missing_numbers(sandbox, clipboard, http_server):
    serve_series(http_server, "s", ["img003.jpg", "img004.jpg", "img005.jpg"])
    url = http_server.url("s/img005.jpg")
    cover = http_server.url("s/cover.jpg")
    sandbox.write_config(run_config(sandbox, num_min=1))  # 2 and 1 are missing
    clipboard.set_text(f"{cover}\n{url}")

    result = sandbox.run()

    assert result.exit_code == 0, result.stderr
    assert result.bodies == [
        STARTED,
        "URLの解析でエラー\n" + cover,
        f"{HEADING}\n数字が無いURL：1\nダウンロード失敗したファイル：2",
    ]
    records = result.log_records
    [rejected] = messages(records, FAILURE, "ダウンロード準備でエラー。")
    assert rejected.endswith("：" + cover)
    assert messages(records, FAILURE, "ダウンロードできず。") == [
        "ダウンロードできず。：" + http_server.url("s/img2.xxx"),
        "ダウンロードできず。：" + http_server.url("s/img1.xxx"),
    ]
    [folder] = series_folders(sandbox.download_dir)
    assert sorted(folder_contents(folder)) == ["img003.jpg", "img004.jpg", "img005.jpg"]


def test_three_kinds_of_failure_without_heading(sandbox, clipboard, http_server):
    serve_series(http_server, "s", ["img001.jpg", "img002.jpg", "img003.jpg"])
    url = http_server.url("s/img003.jpg")
    cover = http_server.url("s/cover.jpg")
    # Root may write anywhere, but not below a regular file.
    blocker = sandbox.root / "not-a-folder"
    blocker.write_text("")
    sandbox.write_config(run_config(sandbox, download_dir=blocker / "dl", auto=False))
    clipboard.set_text(f"{url}\n{url}\n{cover}")

    result = sandbox.run()

    assert result.exit_code == 0, result.stderr
    assert result.bodies == [
        STARTED,
        "ダウンロード試行済みなので除外します。\n" + url,
        "URLの解析でエラー\n" + cover,
        "重複URLを無視：1\n数字が無いURL：1\nDLしたが保存失敗したファイル：3",
    ]
    unsaved = messages(result.log_records, UNEXPECTED, "DLしたが保存できず。")
    assert [m.rsplit("：", 1)[1] for m in unsaved] == [
        http_server.url(f"s/img00{n}.jpg") for n in (3, 2, 1)]
    assert blocker.read_text() == ""


def test_four_kinds_of_failure_show_the_heading_alone(sandbox, clipboard, http_server):
    # img002 comes as png but is no image: the series converts to jpg (listed
    # before png), and that file fails. Number 0 is missing.
    serve_series(http_server, "s", ["img001.jpg", "img002.png", "img003.jpg"])
    url = http_server.url("s/img003.jpg")
    cover = http_server.url("s/cover.jpg")
    sandbox.write_config(run_config(sandbox, num_min=0))
    clipboard.set_text(f"{url}\n{cover}\n{url}")

    result = sandbox.run()

    assert result.exit_code == 0, result.stderr
    assert result.bodies == [
        STARTED,
        "URLの解析でエラー\n" + cover,
        "ダウンロード試行済みなので除外します。\n" + url,
        HEADING,
    ]
    [folder] = series_folders(sandbox.download_dir)
    assert sorted(folder_contents(folder)) == ["img001.jpg", "img002.png", "img003.jpg"]
    [failed] = messages(result.log_records, UNEXPECTED, "形式変換でエラーした。")
    assert failed.endswith("：" + (folder / "img002.png").as_uri())
    assert messages(result.log_records, FAILURE, "ダウンロードできず。") == [
        "ダウンロードできず。：" + http_server.url("s/img0.xxx")]
