"""The README's notification table lists every notification the program can
show, its exit-status and signal tables agree with the code, the manual page
made at build time carries the README's tables and the build's version and
date, and the usage text and the bash completion say what the option and
exit status tables say."""

import datetime
import os
import re
import subprocess

import pytest

from conftest import SOURCE_DIR

# Calls whose argument is the text of a notification.
NOTIFYING_CALL = re.compile(r"\b(?:notificationOpen|closeRun|endRun)\((.*?)\);", re.S)
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')
CONSTANT = re.compile(r'constexpr std::string_view (k\w+) =\s*"((?:[^"\\]|\\.)*)"')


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


# The three tables of "## From a terminal", found by their header rows.
OPTIONS_TABLE = "| option | meaning |"
EXIT_STATUS_TABLE = "| exit status | meaning |"
SIGNAL_TABLE = "| signal | effect |"


def first_table_cells(heading):
    """The cells of the rows of the first table after `heading` (a heading
    or the table's own header row), without the header and the rule."""
    readme = (SOURCE_DIR / "README.md").read_text(encoding="utf-8")
    after = readme.split(f"\n{heading}\n", 1)[1]
    lines = ([] if heading.startswith("#") else [heading]) + after.split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith("|"))
    rows = []
    for line in lines[start:]:
        if not line.startswith("|"):
            break
        rows.append([cell.strip().strip("`") for cell in line.strip("|").split("|")])
    return rows[2:]


def first_table_rows(heading):
    return [cells[0] for cells in first_table_cells(heading)]


def test_every_notification_is_in_the_readme():
    listed = {re.sub(r"：n$", "", row) for row in first_table_rows("## Notifications")}
    assert "全処理完了。ただし失敗があります。" in notification_heads()
    heads = notification_heads()
    assert "ダウンロードを開始します。" in heads and "有効なURLがありません。" in heads
    assert sorted(heads - listed) == []


def source_text(*parts):
    return SOURCE_DIR.joinpath("src", *parts).read_text(encoding="utf-8")


def exit_statuses_in_code():
    """Every status the process entry ends with: exits, returns, early ends,
    as numbers or as its named constants."""
    main = source_text("app", "main.cc")
    named = {name: int(value) for name, value in
             re.findall(r"constexpr int (kExit\w+) = (\d+);", main)}
    status = r"(\d+|kExit\w+)"
    found = re.findall(rf"std::exit\({status}\)|\breturn {status};"
                       rf"|\bendRun\([^;]*?,\s*{status}\)|\bstatus = {status};", main, re.S)
    values = {next(value for value in groups if value) for groups in found}
    return {int(named.get(value, value)) for value in values}


def stop_signals_in_code():
    interrupt = source_text("platform", "interrupt.cc")
    listed = re.search(r"for \(int signal : \{([^}]*)\}\)", interrupt).group(1)
    return {name.strip() for name in listed.split(",")}


def project_version():
    cmake = (SOURCE_DIR / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(tovrin VERSION (\S+)", cmake).group(1)


def test_the_readme_exit_statuses_are_those_of_the_code():
    rows = first_table_rows(EXIT_STATUS_TABLE)
    assert {int(row) for row in rows} == exit_statuses_in_code()
    assert {0, 1} <= exit_statuses_in_code()


def test_the_readme_signals_are_those_that_stop_a_run():
    assert set(first_table_rows(SIGNAL_TABLE)) == stop_signals_in_code()
    assert len(stop_signals_in_code()) == 4


def test_the_readme_names_the_projects_version():
    readme = (SOURCE_DIR / "README.md").read_text(encoding="utf-8")
    assert f'`"tovrin/{project_version()}"`' in readme  # the user agent's default


@pytest.fixture
def manual_page(tovrin_binary):
    build_dir = tovrin_binary.parent
    if not (build_dir / "build.ninja").is_file() and not (build_dir / "Makefile").is_file():
        pytest.skip(f"{build_dir} is not a CMake build folder")
    subprocess.run(["cmake", "--build", str(build_dir), "--target", "man_page"],
                   check=True, capture_output=True, timeout=120)
    return build_dir / "tovrin.1"


def render(page):
    rendered = subprocess.run(
        ["man", "--warnings", "-l", str(page)],
        env=dict(os.environ, MANWIDTH="200", LC_ALL="C.UTF-8", MANPAGER="cat", PAGER="cat"),
        capture_output=True, text=True, timeout=60)
    assert (rendered.returncode, rendered.stderr) == (0, "")
    return rendered.stdout


def test_the_manual_page_carries_the_readme_tables(manual_page):
    rendered = render(manual_page)
    for heading in ("## Configuration", "## Notifications", OPTIONS_TABLE, EXIT_STATUS_TABLE,
                    SIGNAL_TABLE):
        rows = first_table_rows(heading)
        assert rows
        for row in rows:
            assert row in rendered, row
    for section in ("EXIT STATUS", "SIGNALS", "EXAMPLES", "BUGS"):
        assert re.search(rf"^{section}$", rendered, re.M), section


def manual_section_tags(page_text, section):
    """The tags of the tagged paragraphs of one section of the page's source."""
    body = re.search(rf"^\.SH {section}\n(.*?)(?=^\.SH )", page_text, re.M | re.S).group(1)
    return set(re.findall(r"^\.TP\n\.B (.+)$", body, re.M))


def test_the_manual_pages_signals_and_statuses_are_those_of_the_code(manual_page):
    page_text = manual_page.read_text(encoding="utf-8")
    assert {int(tag) for tag in manual_section_tags(page_text, "EXIT STATUS")} == \
        exit_statuses_in_code()
    assert manual_section_tags(page_text, "SIGNALS") == stop_signals_in_code()
    # Nowhere else does the page name a signal the code does not stop on.
    named = set(re.findall(r"\bSIG[A-Z]+\b", render(manual_page))) - {"SIGNALS"}
    assert named == stop_signals_in_code()


def test_the_manual_pages_version_and_date_come_from_the_build(manual_page):
    header = next(line for line in manual_page.read_text(encoding="utf-8").splitlines()
                  if line.startswith(".TH "))
    title, section, date, source, _ = re.findall(r'"[^"]*"|\S+', header[4:])
    assert (title, section, source) == ("TOVRIN", "1", f'"tovrin {project_version()}"')
    written = datetime.datetime.fromtimestamp(manual_page.stat().st_mtime, datetime.timezone.utc)
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch is None:
        assert date == f'"{written:%Y-%m-%d}"'
    else:
        built = datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc)
        assert date == f'"{built:%Y-%m-%d}"'


def words(text):
    return " ".join(text.split())


def test_the_usage_text_says_what_the_readme_tables_say(tovrin_binary):
    usage = subprocess.run([str(tovrin_binary), "--help"], capture_output=True, text=True,
                           timeout=30, check=True).stdout
    options_part = usage.split("\nOptions:\n", 1)[1].split("\n\n", 1)[0]
    listed = re.findall(r"^ +((?:-\w, )?--[\w-]+)", options_part, re.M)
    assert listed == first_table_rows(OPTIONS_TABLE)
    for spelling, meaning in first_table_cells(OPTIONS_TABLE):
        assert f"{spelling} {meaning}" in words(usage)
    statuses = first_table_cells(EXIT_STATUS_TABLE)
    assert [status for status, _ in statuses] == ["0", "1", "2", "3"]
    for status, meaning in statuses:
        assert f"{status} {meaning}" in words(usage)


def test_bash_completion_offers_every_option():
    script = (f"source {SOURCE_DIR / 'data' / 'tovrin.bash'}; COMP_WORDS=(tovrin \"$1\"); "
              "COMP_CWORD=1; _tovrin; printf '%s\\n' \"${COMPREPLY[@]}\"")

    def completions(word):
        result = subprocess.run(["bash", "-c", script, "bash", word], capture_output=True,
                                text=True, timeout=30, check=True)
        return sorted(result.stdout.split())

    spellings = sorted(s for row in first_table_rows(OPTIONS_TABLE) for s in row.split(", "))
    assert completions("-") == spellings
    assert completions("--q") == ["--queue"]
    assert completions("https://") == []
