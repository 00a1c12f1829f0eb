"""Mistakes in the configuration file are visible: `--check-config` prints
each with its key's path, a run on a terminal prints it on standard error,
and the log record is the one it always was. A quality outside its range
costs that key alone."""

import json
import subprocess

import pytest

from conftest import (RUN_TIMEOUT, STARTED, UNEXPECTED, parse_log, read_text, run_config,
                      run_on_terminal)

READ_FAILED = "設定ファイルは存在するが読み込み失敗。error："
CLAMPED = "設定値が範囲外のため最も近い値を使う。："
NO_URLS = "有効なURLがありません。"
NO_IMAGE_URLS = "有効な画像のURLがありません。"
WHOLE_FILE_IGNORED = "; the whole file is ignored and every key takes its default"


def html_only(sandbox):
    """A configuration under which only .html addresses are images, so a
    run shows whether the file's exts applied."""
    config = run_config(sandbox)
    config["downloadTarget"]["exts"] = ["html"]
    return config


def wrong_type(sandbox):
    config = html_only(sandbox)
    config["downloader"]["tryCountLimit"] = "2"
    return json.dumps(config, indent=2)


def quality_out_of_range(sandbox):
    config = html_only(sandbox)
    config["formatConvert"]["webpEncode_quality"] = 150
    return json.dumps(config, indent=2)


def broken_json(sandbox):
    return json.dumps(html_only(sandbox), indent=2)[:-3]


# (id, file text, what --check-config and the terminal say after the path,
#  the log record's message, whether the file's other values still apply)
MISTAKES = [
    ("wrong type", wrong_type,
     "downloader.tryCountLimit must be an integer within 64 bits, not a string" + WHOLE_FILE_IGNORED,
     READ_FAILED + "wrong type at downloader.tryCountLimit: expected an integer within 64 bits",
     False),
    ("quality out of range", quality_out_of_range,
     "formatConvert.webpEncode_quality is 150, outside 0 to 100; 100 is used",
     CLAMPED + "formatConvert.webpEncode_quality is 150, outside 0 to 100; 100 is used",
     True),
    ("broken JSON", broken_json,
     "the file is not valid JSON: parse error at line ",
     READ_FAILED + "not JSON: [json.exception.parse_error.101] parse error at line ",
     False),
]
IDS = [m[0] for m in MISTAKES]


def check_config(sandbox):
    return subprocess.run(
        [str(sandbox.executable), "--check-config"], cwd=sandbox.root, env=sandbox.env,
        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=RUN_TIMEOUT)


@pytest.mark.parametrize("mistake", MISTAKES, ids=IDS)
def test_check_config_prints_the_key_path_and_fails(sandbox, mistake):
    _, text, words, _, _ = mistake
    sandbox.write_config(text(sandbox))
    before = sandbox.config_file.read_bytes()
    checked = check_config(sandbox)
    assert checked.returncode == 1
    assert checked.stdout.startswith(f"{sandbox.config_file}: {words}"), checked.stdout
    assert checked.stdout.count("\n") == 1
    assert checked.stderr == ""
    # Nothing else touched: the folder holds the binary and the file, as it was.
    assert sorted(p.name for p in sandbox.app_dir.iterdir()) == ["tovrin", "tovrin_config.json"]
    assert sandbox.config_file.read_bytes() == before


def test_check_config_passes_a_valid_file(sandbox):
    sandbox.write_config(run_config(sandbox))
    checked = check_config(sandbox)
    assert (checked.returncode, checked.stdout, checked.stderr) == (
        0, f"OK: {sandbox.config_file}\n", "")


def test_check_config_without_a_file_creates_none(sandbox):
    checked = check_config(sandbox)
    assert (checked.returncode, checked.stdout) == (
        0, f"{sandbox.config_file}: no configuration file; defaults apply\n")
    assert sorted(p.name for p in sandbox.app_dir.iterdir()) == ["tovrin"]


@pytest.mark.parametrize("mistake", MISTAKES, ids=IDS)
def test_a_run_on_a_terminal_prints_the_reason(sandbox, clipboard, mistake):
    _, text, words, record, _ = mistake
    sandbox.write_config(text(sandbox))
    status, shown = run_on_terminal(sandbox)
    assert status == 0
    assert f"tovrin: {sandbox.config_file}: {words}" in shown, shown
    assert NO_URLS in shown  # and the run went on
    [logged] = parse_log(read_text(sandbox.log_file))
    assert (logged.category, logged.message.startswith(record)) == (UNEXPECTED, True)


@pytest.mark.parametrize("mistake", MISTAKES, ids=IDS)
def test_a_run_without_a_terminal_prints_nothing_and_logs_as_before(sandbox, clipboard, mistake):
    _, text, _, record, applies = mistake
    file_text = text(sandbox)
    sandbox.write_config(file_text)
    clipboard.set_text("https://127.0.0.1:1/a/img001.jpg")
    result = sandbox.run()  # standard error to a pipe
    assert result.exit_code == 0
    assert result.stderr == ""
    # Under the file's exts a .jpg address is no image; under the defaults it is one.
    assert result.bodies[:1] == ([NO_IMAGE_URLS] if applies else [STARTED])
    [logged] = [r for r in result.log_records
                if r.message.startswith((READ_FAILED, CLAMPED))]
    assert logged.category == UNEXPECTED
    assert logged.message.startswith(record), logged.message
    assert result.config_text == file_text  # left as it was


def with_keys(sandbox, tries="2", **extra):
    """html_only's file with members added under downloader, and
    tryCountLimit as given (a string is a mistake)."""
    config = html_only(sandbox)
    config["downloader"]["tryCountLimit"] = int(tries) if tries.isdigit() else tries
    config["downloader"].update(extra)
    return json.dumps(config, indent=2)


TYPO = "downloader.parallelRequest is not a setting; did you mean downloader.parallelRequests?"
NEWER = "downloader.http3Preference is not a setting"

# (id, keys added, tryCountLimit, exit status, lines after the path)
UNKNOWN_KEYS = [
    ("misspelt", {"parallelRequest": 8}, "2", 0, [TYPO]),
    ("newer version", {"http3Preference": "on"}, "2", 0, [NEWER]),
    ("both", {"parallelRequest": 8, "http3Preference": "on"}, "2", 0, [NEWER, TYPO]),
    ("misspelt and a wrong type", {"parallelRequest": 8}, "two", 1,
     [TYPO, "downloader.tryCountLimit must be an integer within 64 bits, not a string"
      + WHOLE_FILE_IGNORED]),
]


@pytest.mark.parametrize("case", UNKNOWN_KEYS, ids=[c[0] for c in UNKNOWN_KEYS])
def test_check_config_names_unknown_keys_as_warnings(sandbox, case):
    _, keys, tries, status, lines = case
    sandbox.write_config(with_keys(sandbox, tries, **keys))
    checked = check_config(sandbox)
    expected = [f"{sandbox.config_file}: {line}" for line in lines]
    if status == 0:
        expected.append(f"OK: {sandbox.config_file}")
    assert (checked.returncode, checked.stdout.splitlines(), checked.stderr) == (
        status, expected, "")


def test_a_run_on_a_terminal_names_unknown_keys_once(sandbox, clipboard):
    sandbox.write_config(with_keys(sandbox, parallelRequest=8))
    status, shown = run_on_terminal(sandbox)
    assert status == 0
    assert shown.count(TYPO) == 1, shown
    assert f"tovrin: {sandbox.config_file}: {TYPO}" in shown
    assert not read_text(sandbox.log_file)  # the log stays as it was: nothing to say


def test_a_run_without_a_terminal_says_nothing_of_unknown_keys(sandbox, clipboard):
    sandbox.write_config(with_keys(sandbox, parallelRequest=8))
    clipboard.set_text("https://127.0.0.1:1/a/img001.jpg")
    result = sandbox.run()
    assert (result.exit_code, result.stderr) == (0, "")
    assert result.bodies == [NO_IMAGE_URLS]  # the file applies
    assert not result.log_text
