"""The README lists every text of the catalogue of the user's texts
(notifications, log texts, failure reasons, terminal lines, --verbose lines,
configuration mistakes, the help text), no other source file holds a
Japanese text, the exit-status and signal tables agree with the code, the
manual page made at build time carries the README's tables and the build's
version and date, and the usage text and the bash completion say what the
option and exit status tables say."""

import datetime
import os
import re
import subprocess

import pytest

from conftest import SOURCE_DIR

# The catalogue of the user's texts, in named groups.
CATALOGUE = SOURCE_DIR / "src" / "catalogue" / "messages.h"
GROUP = re.compile(r"^namespace (?!tovrin )(\w+) \{\n(.*?)^\}  // namespace \1$", re.M | re.S)
ENTRY = re.compile(r'inline constexpr char (k\w+)\[\] =\s*((?:"(?:[^"\\]|\\.)*"\s*)+);')
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')
ESCAPE = re.compile(r"\\(.)")
JAPANESE = re.compile(r"[\u3000-\u9fff\uff00-\uffef]")
# Where a text takes a detail; the README writes it as "…".
SLOT = "{}"


def unescaped(literal):
    return ESCAPE.sub(lambda m: "\n" if m.group(1) == "n" else m.group(1), literal)


def catalogue():
    """{group: {name: text}}, as the catalogue holds them, in its order."""
    groups = {}
    for group, body in GROUP.findall(CATALOGUE.read_text(encoding="utf-8")):
        groups[group] = {name: unescaped("".join(LITERAL.findall(literals)))
                         for name, literals in ENTRY.findall(body)}
    return groups


def program_sources():
    """Every file under src/ the program is built from, tests and fuzz
    targets aside."""
    for path in sorted((SOURCE_DIR / "src").rglob("*")):
        if path.is_file() and not path.name.endswith(("_test.cc", "_fuzz.cc")):
            yield path


def notification_heads():
    """The fixed head of every notification: the text before its first line
    break, where the detail starts, without the colon before a count."""
    return {text.split("\n")[0].removesuffix("：") for text in catalogue()["notice"].values()}


# The tables of "## From a terminal" and "## Configuration", found by their
# header rows.
OPTIONS_TABLE = "| option | meaning |"
EXIT_STATUS_TABLE = "| exit status | meaning |"
SIGNAL_TABLE = "| signal | effect |"
TERMINAL_TABLE = "| terminal line | when |"
VERBOSE_TABLE = "| --verbose line | when |"
CONFIG_MISTAKE_TABLE = "| configuration mistake | meaning |"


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
    # A notification's further fixed lines are quoted beside its head.
    table = " ".join(" ".join(cells) for cells in first_table_cells("## Notifications"))
    further = [line for text in catalogue()["notice"].values()
               for line in text.split("\n")[1:] if line]
    assert "既定値で動作します。" in further
    assert [line for line in further if f'"{line}"' not in table] == []


# The README tables that list each other group of the catalogue, by their
# header rows; None for the prose of the whole README.
README_TABLES = {
    "logText": ["| category | English | what goes there |", "| log text | category | English |"],
    "reason": ["| reason | English |", "| saving or cookies reason | English |",
               "| conversion worker reason | what happened |"],
    "terminal": [TERMINAL_TABLE],
    "trace": [VERBOSE_TABLE],
    "configWords": [CONFIG_MISTAKE_TABLE],
    "separator": None,
}


@pytest.mark.parametrize("group", sorted(README_TABLES))
def test_every_catalogue_text_is_in_the_readme(group):
    texts = catalogue()[group]
    assert texts
    tables = README_TABLES[group]
    if tables is None:
        listed = (SOURCE_DIR / "README.md").read_text(encoding="utf-8")
    else:
        listed = "\n".join(" | ".join(cells) for table in tables
                           for cells in first_table_cells(table))
    missing = [name for name, text in texts.items()
               if text.strip().replace(SLOT, "…") not in listed]
    assert sorted(missing) == []


def test_the_help_text_is_in_the_readme():
    """Option and exit status meanings are the README tables' word for word,
    in their order; the rest of the help is quoted in the README, its slots
    filled with the program's name."""
    texts = catalogue()["help"]

    def of(prefix):
        return [text for name, text in texts.items() if name.startswith(prefix)]

    assert of("kOption") == [meaning for _, meaning in first_table_cells(OPTIONS_TABLE)]
    assert of("kExit") == [meaning for _, meaning in first_table_cells(EXIT_STATUS_TABLE)]
    readme = words((SOURCE_DIR / "README.md").read_text(encoding="utf-8"))
    rest = {name: text for name, text in texts.items() if not name.startswith(("kOption", "kExit"))}
    assert {"kUsage", "kFiles", "kHeadingOptions"} <= set(rest)
    assert sorted(name for name, text in rest.items()
                  if words(text.replace(SLOT, "tovrin")) not in readme) == []


def test_the_catalogue_is_in_its_groups_and_each_text_is_used():
    groups = catalogue()
    assert set(groups) == {"notice", "help"} | set(README_TABLES)
    assert groups["reason"]["kTimedOut"] == "時間切れ"
    assert groups["notice"]["kConfigSaveFailed"] == "設定ファイルの保存が失敗しました。\n既定値で動作します。"
    assert groups["configWords"]["kPathForm"] == '"", an absolute path or one starting with ~/'
    assert groups["help"]["kUsage"].startswith("Usage: {} [URL]...\n  or:  {} -\n")
    program = "\n".join(path.read_text(encoding="utf-8") for path in program_sources()
                        if path != CATALOGUE)
    unused = [f"{group}::{name}" for group, texts in groups.items() for name in texts
              if not re.search(rf"\b{group}::{name}\b", program)]
    assert unused == []


def test_no_program_source_but_the_catalogue_holds_japanese_text():
    holding = [str(path.relative_to(SOURCE_DIR)) for path in program_sources()
               if path != CATALOGUE and JAPANESE.search(path.read_text(encoding="utf-8"))]
    assert holding == []
    assert JAPANESE.search(CATALOGUE.read_text(encoding="utf-8"))


def test_no_program_source_but_the_catalogue_spells_an_english_line():
    """The English lines are written once, in the catalogue: no string
    literal elsewhere repeats a sizeable piece of one."""
    groups = catalogue()
    pieces = {piece.strip() for group in ("help", "terminal", "trace", "configWords", "reason")
              for text in groups[group].values() if not JAPANESE.search(text)
              for line in text.split("\n") for piece in line.split(SLOT)
              if len(piece.strip()) >= 12}
    assert ": the queue file cannot be read:" in pieces and "print this help and exit" in pieces
    repeated = []
    for path in program_sources():
        if path == CATALOGUE:
            continue
        code = "\n".join(line for line in path.read_text(encoding="utf-8").splitlines()
                         if not line.lstrip().startswith("//"))
        literals = [unescaped(literal) for literal in LITERAL.findall(code)]
        repeated += [f"{path.name}: {piece}" for piece in sorted(pieces)
                     if any(piece in literal for literal in literals)]
    assert repeated == []


def source_text(*parts):
    return SOURCE_DIR.joinpath("src", *parts).read_text(encoding="utf-8")


def exit_statuses_in_code():
    """Every status the process entry and the download run end with: exits,
    returns, early ends, as numbers or as their named constants."""
    code = "".join(source_text("app", name)
                   for name in ("main.cc", "run_end.h", "download_run.h", "download_run.cc"))
    named = {name: int(value) for name, value in
             re.findall(r"constexpr int (kExit\w+) = (\d+);", code)}
    status = r"(\d+|kExit\w+)"
    found = re.findall(rf"std::exit\({status}\)|\breturn {status};|\breturn \{{{status},"
                       rf"|\breturn \w+ \? {status} : {status};"
                       rf"|\bearlyEnd\([^;]*?,\s*{status}\)|\bstatus = {status};", code, re.S)
    values = {value for groups in found for value in groups if value}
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
                    SIGNAL_TABLE, CONFIG_MISTAKE_TABLE, TERMINAL_TABLE, VERBOSE_TABLE):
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
    listed = re.findall(r"^ +((?:-\w, )?--[\w-]+(?:=\S+)?)", options_part, re.M)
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

    spellings = sorted(s.split("=")[0] for row in first_table_rows(OPTIONS_TABLE)
                       for s in row.split(", "))
    assert completions("-") == spellings
    assert completions("--q") == ["--queue"]
    assert completions("https://") == []
    assert completions("--cookies-from-browser=fi") == ["firefox"]
    assert "chromium" in completions("--cookies-from-browser=")
