"""The README's notification table lists every notification the program can
show, and the manual page made at build time carries the README's tables."""

import os
import re
import subprocess

import pytest

from conftest import SOURCE_DIR

# Calls whose argument is the text of a notification.
NOTIFYING_CALL = re.compile(r"\b(?:notificationOpen|closeRun|endRun)\((.*?)\);", re.S)
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')
CONSTANT = re.compile(r'constexpr std::string_view (k\w+) = "((?:[^"\\]|\\.)*)"')


def program_sources():
    for path in sorted((SOURCE_DIR / "src").rglob("*.cc")):
        if not path.name.endswith(("_test.cc", "_fuzz.cc")):
            yield path


def notification_heads():
    """The fixed head of every notification text in the sources: the text
    before its first line break, where the detail starts."""
    heads = set()
    for path in program_sources():
        text = path.read_text(encoding="utf-8")
        constants = dict(CONSTANT.findall(text))
        for argument in NOTIFYING_CALL.findall(text):
            literals = LITERAL.findall(argument)
            literals += [constants[name] for name in re.findall(r"\bk\w+", argument)
                         if name in constants]
            for literal in literals:
                head = literal.split("\\n")[0]
                if re.search(r"[\u3000-\u9fff]", head):
                    heads.add(head)
    # The closing summary is assembled by a function of its own: its first
    # lines, and the labels of its counts.
    driver = (SOURCE_DIR / "src" / "app" / "driver.cc").read_text(encoding="utf-8")
    summary = re.search(r"\nstd::string summaryMessage\(.*?\n}\n", driver, re.S).group(0)
    for literal in LITERAL.findall(summary):
        if re.search(r"[\u3000-\u9fff]", literal):
            heads.add(literal.removesuffix("："))
    return heads


def first_table_rows(heading):
    readme = (SOURCE_DIR / "README.md").read_text(encoding="utf-8")
    after = readme.split(f"\n{heading}\n", 1)[1].split("\n")
    start = next(i for i, line in enumerate(after) if line.startswith("|"))
    rows = []
    for line in after[start:]:
        if not line.startswith("|"):
            break
        rows.append(re.match(r"^\| *([^|]*?) *\|", line).group(1).strip("`"))
    return rows[2:]


def test_every_notification_is_in_the_readme():
    listed = {re.sub(r"：n$", "", row) for row in first_table_rows("## Notifications")}
    assert "全処理完了。ただし失敗があります。" in notification_heads()
    heads = notification_heads()
    assert "ダウンロードを開始します。" in heads and "有効なURLがありません。" in heads
    assert sorted(heads - listed) == []


def test_the_manual_page_carries_the_readme_tables(tovrin_binary, tmp_path):
    build_dir = tovrin_binary.parent
    if not (build_dir / "build.ninja").is_file() and not (build_dir / "Makefile").is_file():
        pytest.skip(f"{build_dir} is not a CMake build folder")
    subprocess.run(["cmake", "--build", str(build_dir), "--target", "man_page"],
                   check=True, capture_output=True, timeout=120)
    rendered = subprocess.run(
        ["man", "--warnings", "-l", str(build_dir / "tovrin.1")],
        env=dict(os.environ, MANWIDTH="200", LC_ALL="C.UTF-8", MANPAGER="cat", PAGER="cat"),
        capture_output=True, text=True, timeout=60)
    assert (rendered.returncode, rendered.stderr) == (0, "")
    for heading in ("## Configuration", "## Notifications"):
        rows = first_table_rows(heading)
        assert rows
        for row in rows:
            assert row in rendered.stdout, row
