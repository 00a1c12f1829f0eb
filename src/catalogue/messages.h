// Every text the user reads (notifications, log texts, reasons, terminal and
// --verbose lines, the help) under a name, and the separators that join them.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Each text is a char array, so it joins std::string as a literal would
// ("text" + detail). A text ending in a line break takes its detail on the
// next line; one ending in "：" takes it after the colon. A detail inside a
// text stands as "{}", which fillIn replaces.
namespace tovrin {

// `pattern` with each "{}" replaced by the next of `details`, in order. A
// detail is put in as it is, never searched for "{}" itself; a "{}" left
// without a detail stays as it stands, and other braces are plain text.
std::string fillIn(std::string_view pattern, std::initializer_list<std::string_view> details);

// What joins a fixed text to its details.
namespace separator {
inline constexpr char kColon[] = "：";
inline constexpr char kOpenParen[] = "（";
inline constexpr char kCloseParen[] = "）";
inline constexpr char kListComma[] = "、";
}  // namespace separator

// Desktop notifications; the run's closing one is also its last terminal line.
namespace notice {
inline constexpr char kDownloadStarting[] = "ダウンロードを開始します。";
inline constexpr char kAddedToQueue[] = "待機物ファイルに追加しました。";
inline constexpr char kAllDone[] = "全てのダウンロードが完了しました。";
inline constexpr char kDoneWithFailures[] = "全処理完了。ただし失敗があります。";
// The counted lines of the closing notification, each followed by its count.
inline constexpr char kDuplicateQty[] = "重複URLを無視：";
inline constexpr char kRejectedQty[] = "数字が無いURL：";
inline constexpr char kDownloadFailureQty[] = "ダウンロード失敗したファイル：";
inline constexpr char kSaveFailureQty[] = "DLしたが保存失敗したファイル：";
inline constexpr char kConvertFailureQty[] = "形式変換できなかったファイル：";
inline constexpr char kExecutableUnknown[] = "エラー：この実行ファイルの場所がわかりません。";
inline constexpr char kNoUrl[] = "有効なURLがありません。";
inline constexpr char kNoImageUrl[] = "有効な画像のURLがありません。";
inline constexpr char kNoClipboardTool[] =
    "クリップボードを読むツールがありません。\nwl-clipboard と xclip のパッケージを入れてください。";
inline constexpr char kUrlUnparsable[] = "URLの解析でエラー\n";
inline constexpr char kAlreadyTried[] = "ダウンロード試行済みなので除外します。\n";
inline constexpr char kTargetFormatUnknown[] = "形式変換で変換先の形式が不明です。\n";
inline constexpr char kConfigSaveFailed[] =
    "設定ファイルの保存が失敗しました。\n既定値で動作します。";
inline constexpr char kQueueUpdateFailed[] = "待機物ファイルを更新中にエラーを生じた。\n";
inline constexpr char kLogAppendFailed[] = "ログに追記を失敗しました。\n";
inline constexpr char kLogTrimFailed[] = "ログ記録数上限超過の削除が失敗しました。\n";
// The button of the closing notification that opens the series folders.
inline constexpr char kOpenFolderLabel[] = "フォルダを開く";
// The button of the progress notification that stops the run.
inline constexpr char kStopLabel[] = "中止";
// The closing notification of a run stopped by that button.
inline constexpr char kStoppedByUser[] = "ダウンロードを中止しました。次回の実行で続きから再開します。";
}  // namespace notice

// The log's categories, and the fixed head of each record.
namespace logText {
inline constexpr char kStatus[] = "状況";
inline constexpr char kFailure[] = "失敗";
inline constexpr char kUnexpected[] = "想定外";
inline constexpr char kOther[] = "その他";
inline constexpr char kDevelopment[] = "開発";

inline constexpr char kSeriesFinished[] = "連番のダウンロードを終えた。：";
inline constexpr char kSeriesStopped[] = "連番のダウンロードを中断した。：";
inline constexpr char kSeriesResumed[] = "中断した連番を同じフォルダで再開する。：";
inline constexpr char kAlreadyTriedSkipped[] = "ダウンロード試行済みのため除外。：";
inline constexpr char kTookOver[] = "作業中の実行が終了していたため作業を引き継いだ。：プロセスID ";
// Stands for the process ID of a working run that did not record it.
inline constexpr char kUnknownProcessId[] = "不明";
inline constexpr char kNumberFailed[] = "ダウンロードできず。：";
inline constexpr char kFailureReasonQty[] = "ダウンロード失敗の理由：";
inline constexpr char kQtyUnit[] = "件";
inline constexpr char kPreparationFailed[] = "ダウンロード準備でエラー。";
inline constexpr char kConfigUnreadable[] = "設定ファイルは存在するが読み込み失敗。error：";
inline constexpr char kConfigClamped[] = "設定値が範囲外のため最も近い値を使う。：";
inline constexpr char kSaveFailed[] = "DLしたが保存できず。";
inline constexpr char kTargetFormatUndecided[] = "形式変換で変換先の形式判断が失敗した。：";
inline constexpr char kConvertOpenFailed[] = "形式変換のためにファイルを開くときエラーした。";
inline constexpr char kSourceFormatUndecided[] = "形式変換で元ファイルの形式判断が失敗した。";
inline constexpr char kConvertFailed[] = "形式変換でエラーした。";
inline constexpr char kConvertedSaveFailed[] = "形式変換したファイルの保存でエラーした。";
inline constexpr char kOriginalTrashFailed[] = "形式変換後に元のファイルを削除でエラーした。";
// A series packed: the archive's file URL. Not packed: the reason, then the
// folder's file URL.
inline constexpr char kArchiveMade[] = "連番を書庫にまとめた。：";
inline constexpr char kArchiveFailed[] = "連番を書庫にまとめられず。";
inline constexpr char kArchiveFolderTrashFailed[] = "書庫にまとめた後にフォルダを削除でエラーした。";
// The archive's own note (ComicInfo.xml's Notes): the numbers, joined by
// separator::kListComma.
inline constexpr char kArchiveNotesFailedNums[] = "ダウンロードできなかった番号：";
inline constexpr char kCookiesFileUnusable[] =
    "クッキーファイルを使えません。downloader.cookiesFile：";
// Followed by the reason, then the browser and profile in parentheses.
inline constexpr char kBrowserCookiesUnusable[] =
    "ブラウザのクッキーを使えません。downloader.cookiesFromBrowser：";
inline constexpr char kReadableByOthers[] = "秘密を含むファイルを他のユーザーも読めます：";
inline constexpr char kAbandoned[] = "作業中の実行が二度続けて終了したURLのため破棄した。：";
inline constexpr char kQueueUpdateFailed[] = "待機物ファイルを更新中にエラーを生じた。：";
// Followed by the name kept, then by kUrlQtyHead, the count and kUrlsWaitAgain.
inline constexpr char kQueueKeptAside[] = "待機物ファイルが読めないため別名で残した。：";
inline constexpr char kUrlQtyHead[] = "URL ";
inline constexpr char kUrlsWaitAgain[] = "件を待機に戻した。";
inline constexpr char kQueueStartFailed[] = "開始処理の待機物ファイル読み書きでエラーを得た。：";
}  // namespace logText

// Why a number could not be downloaded, a file not saved or converted, or
// the cookies file not used: the detail of a log record.
namespace reason {
inline constexpr char kHttpStatus[] = "HTTP ";
// Follows the status, in parentheses.
inline constexpr char kTryCountLimit[] = "試行回数の上限";
inline constexpr char kTryCountLimitBelowOne[] = "試行回数の上限が1未満";
// Follows the status, in parentheses.
inline constexpr char kRetryAfterTooLong[] = "待ち時間の指定が長すぎる";
inline constexpr char kNotHttp[] = "HTTPの応答ではない";
inline constexpr char kEmptyBody[] = "中身が空";
inline constexpr char kHtmlPage[] = "HTMLページ";
inline constexpr char kTooLarge[] = "大きすぎる（4 GiB超）";
inline constexpr char kTimedOut[] = "時間切れ";
inline constexpr char kCannotResolve[] = "名前を解決できない";
inline constexpr char kCannotConnect[] = "接続できない";
inline constexpr char kTlsVerify[] = "証明書を検証できない";
inline constexpr char kTlsConnect[] = "TLSで接続できない";
inline constexpr char kConnectionCut[] = "接続が途中で切れた";
inline constexpr char kBadEncoding[] = "圧縮を展開できない";
inline constexpr char kRedirectNotHttp[] = "http(s)以外へのリダイレクト";
inline constexpr char kTooManyRedirects[] = "リダイレクトが多すぎる";
inline constexpr char kRedirectMalformed[] = "リダイレクト先が不正";
inline constexpr char kCannotStart[] = "curl を初期化できない";
inline constexpr char kInterrupted[] = "中断";

// A temporary file's faults are followed by the system's error text.
inline constexpr char kTempFileOpen[] = "一時ファイルを作れない";
inline constexpr char kTempFileWrite[] = "一時ファイルに書けない";
inline constexpr char kTempFileLink[] = "一時ファイルに名前を付けられない";
inline constexpr char kOutOfMemory[] = "メモリが足りない";
// Followed by the system's error text.
inline constexpr char kCookiesUnreadable[] = "読めない";
inline constexpr char kNoCookieLine[] = "使えるクッキーの行がない";
// Why a browser's cookies, or some of them, are not used; "{}" in
// kUnknownBrowser is the list of browsers, in kUndecryptable the count.
// kCookieDatabaseUnreadable, kCookieDatabaseCorrupt and
// kSessionCookiesUnreadable are followed by the file or the fault.
inline constexpr char kUnknownBrowser[] = "知らないブラウザ（{} のどれか）";
inline constexpr char kNoProfile[] = "プロファイルが見つからない";
inline constexpr char kNoCookieDatabase[] = "クッキーのデータベースがない";
inline constexpr char kCookieDatabaseUnreadable[] = "クッキーのデータベースを読めない";
inline constexpr char kCookieDatabaseCorrupt[] = "クッキーのデータベースが壊れている";
inline constexpr char kSessionCookiesUnreadable[] = "セッションのクッキーを読めない";
inline constexpr char kKeyringLocked[] = "キーリングがロックされている";
inline constexpr char kKeyringWithoutPassword[] = "キーリングにブラウザのパスワードがない";
inline constexpr char kNoKeyring[] = "キーリングに接続できない";
inline constexpr char kUndecryptable[] = "復号できないクッキー {} 件を除いた";

// A conversion worker's end. kWorkerEnded is followed by how its process
// ended (kKilledBySignal, kExitedWithStatus or kEnded), kWorkerTimeLimit by
// the limit in seconds and kWorkerKilledAfterLimit, kWorkerStartFailure by
// the system's error text.
inline constexpr char kWorkerEnded[] = "the conversion worker ";
inline constexpr char kWorkerTimeLimit[] = "the conversion worker passed its time limit of ";
inline constexpr char kWorkerKilledAfterLimit[] = ", and was killed";
inline constexpr char kWorkerStopped[] = "the conversion worker was stopped with the run";
inline constexpr char kWorkerStartFailure[] = "the conversion worker could not be started: ";
inline constexpr char kWorkerBrokeProtocol[] =
    "the conversion worker broke its protocol and was killed";
// The signal's name and its description.
inline constexpr char kKilledBySignal[] = "killed by signal {} ({})";
inline constexpr char kExitedWithStatus[] = "exited with status {}";
inline constexpr char kEnded[] = "ended";
}  // namespace reason

// The words of the terminal's progress line and of the --queue listing, and
// the lines the commands print. A line that starts with "{}: " starts with
// the program's name.
namespace terminal {
inline constexpr char kNumber[] = "番号 ";
inline constexpr char kWaiting[] = "待機中 ";
inline constexpr char kSeconds[] = "秒";
inline constexpr char kSaved[] = "保存 ";
inline constexpr char kFailed[] = "失敗 ";
inline constexpr char kConverting[] = "変換中";
inline constexpr char kPacking[] = "書庫作成中";
// Followed by the process ID (or logText::kUnknownProcessId).
inline constexpr char kWorkingProcess[] = "作業中：プロセスID ";

inline constexpr char kOptionNeedsArgument[] = "{}: option '{}' needs an argument";
inline constexpr char kOptionTakesNoArgument[] = "{}: option '{}' takes no argument";
inline constexpr char kUnknownOption[] = "{}: unknown option '{}'";
inline constexpr char kOperandWithOption[] = "{}: '{}': an address goes with no option";
inline constexpr char kUnknownArchive[] = "{}: unknown archive '{}'; KIND is cbz";
inline constexpr char kTraceNotWritten[] = "{}: cannot write the trace file '{}': {}";
inline constexpr char kUsageHint[] = "Try '{} --help' for more information.";
// --check-config, with the configuration file's path.
inline constexpr char kNoConfigFile[] = "{}: no configuration file; defaults apply";
inline constexpr char kConfigOk[] = "OK: {}";
// --queue: the queue file's path and why it cannot be read.
inline constexpr char kQueueUnreadable[] = "{}: {}: the queue file cannot be read: {}";
inline constexpr char kExecutableUnknown[] = "{}: the executable's location is unknown";
// --check-config with a browser to read cookies from: the browser, the
// profile folder, the cookies and the domains they are for.
inline constexpr char kBrowserCookiesFound[] = "cookies from {}, profile {}: {} cookies for {} domains";
// Then each site a series may be on, and the domains whose cookies it reads.
inline constexpr char kBrowserCookiesSite[] = "  site {}: {}";
}  // namespace terminal

// The text of --help; "{}" is the program's name. The README's option and
// exit status tables say what kOption... and kExit... say, word for word.
namespace help {
inline constexpr char kUsage[] =
    "Usage: {} [URL]...\n"
    "  or:  {} -\n"
    "  or:  {} OPTION\n";
inline constexpr char kDescription[] =
    "Downloads the numbered image series whose last image each URL names, from its number "
    "down to the configured minimum, into a folder of its own, and converts each series to "
    "one format. Without a URL the addresses come from the clipboard, one a line; with \"-\" "
    "from standard input. Only http and https addresses with a configured image extension "
    "are taken. A run started while another works hands its addresses to that run.";
inline constexpr char kFiles[] =
    "Files: {}_config.json, {}.log and {}_que.txt beside the executable, or, when its folder "
    "is not writable, in ~/.config/{}/ and ~/.local/state/{}/.";
inline constexpr char kHeadingOptions[] = "Options:";
inline constexpr char kHeadingExitStatus[] = "Exit status:";
inline constexpr char kManualPointer[] =
    "The configuration, the notifications and the log: man tovrin";

inline constexpr char kOptionHelp[] = "print this help and exit";
inline constexpr char kOptionVersion[] =
    "print the versions of the tool, libcurl and libwebp and exit";
inline constexpr char kOptionQueue[] =
    "print the addresses waiting in the queue file, one a line, after the process ID of the "
    "working run and its address in progress, and exit; the file is read under its lock and "
    "left as it is";
inline constexpr char kOptionCheckConfig[] =
    "read the configuration file as a run does and print each mistake with its key's path, or "
    "OK and the file's path, and exit; each key that is not a setting is named, with the "
    "nearest setting, as a warning that leaves the exit status alone; nothing is created or "
    "written, and the clipboard is not read";
inline constexpr char kOptionVerbose[] =
    "print each request on standard error, one line each: the address asked, its status, size, "
    "time taken and final address, and each wait for Retry-After, retry, change of spelling, "
    "page saved before and conversion; passwords in addresses are masked, and no header value "
    "or cookie is printed";
inline constexpr char kOptionCookiesFromBrowser[] =
    "send the cookies of that browser's profile, read before each series, in place of "
    "downloader.cookiesFromBrowser; BROWSER is firefox, librewolf, chromium, chrome, brave, "
    "vivaldi or edge, PROFILE a profile's name or folder (without it, the browser's default "
    "profile)";
inline constexpr char kOptionArchive[] =
    "pack each finished series into a comic-book archive of that KIND (cbz) beside its "
    "folder, in place of downloadSave.archive";
inline constexpr char kOptionTrace[] =
    "write the run's timeline to FILE in the Chrome trace-event JSON format (Perfetto, "
    "chrome://tracing): each request's wait, answer and body, each page's wait for a thread, "
    "its conversion and its apply, the series' phases and the stop; passwords in addresses are "
    "masked, and no header value or cookie is written";

inline constexpr char kExitSuccess[] =
    "every address was downloaded, saved and converted, or handed to the working run; "
    "with addresses from the clipboard, every normal end";
inline constexpr char kExitFailure[] =
    "the queue file cannot be used, the executable's location is unknown, or no clipboard "
    "tool is installed; with --check-config, the configuration file has a mistake";
inline constexpr char kExitUsage[] =
    "a usage error, or no usable address among the arguments or standard input";
inline constexpr char kExitFilesFailed[] =
    "addresses from the arguments or standard input, and files that failed to download, "
    "save or convert";
}  // namespace help

// The --verbose lines, each about one request, file or page.
namespace trace {
// The address, its status, the bytes received, the time taken.
inline constexpr char kAnswered[] = "GET {}: status {}, {} bytes, {}";
// The address, why it failed (libcurl's words or kNoDataInTime), the time.
inline constexpr char kFailed[] = "GET {}: failed ({}), {}";
inline constexpr char kNoDataInTime[] = "no data in time";
// Ends the line of a request that was redirected.
inline constexpr char kFinalAddress[] = ", final address {}";
// The address asked, and why its redirect was not followed: one of the
// three below, each with the Location.
inline constexpr char kRedirectRefused[] = "GET {}: redirect refused ({})";
inline constexpr char kRefusedNotHttp[] = "not http or https: {}";
inline constexpr char kRefusedMalformed[] = "malformed Location: {}";
// The limit, and the Location.
inline constexpr char kRefusedTooMany[] = "more than {} redirects: {}";
// The try, the tries allowed, (the wait in seconds,) the address.
inline constexpr char kRetry[] = "retry {} of {}: {}";
inline constexpr char kRetryAfterWait[] = "retry {} of {} after waiting {} s: {}";
inline constexpr char kSpellingChanged[] = "spelling changed: {}";
inline constexpr char kSavedBefore[] = "saved before, not asked again: {}";
// The target extension and the file.
inline constexpr char kConverted[] = "converted to {}: {}";
inline constexpr char kNotConverted[] = "not converted to {}: {}";
inline constexpr char kConvertedNotSaved[] = "converted but not saved to {}: {}";
inline constexpr char kConvertedDuringWalk[] = "converted during the walk: {}";
// The pages packed, their bytes, and the archive.
inline constexpr char kPacked[] = "packed {} pages ({} bytes) into {}";
// Before a series: the browser, its profile folder, the cookies read, those
// skipped, how many the series' site gets, the site, and the domains they
// are for (kNoDomain when none).
inline constexpr char kBrowserCookies[] =
    "cookies from {}, profile {}: {} read, {} skipped, {} for the site {}: {}";
inline constexpr char kNoDomain[] = "no domain";
// Once a run, the protections its conversion workers get from this kernel:
// Landlock (kLandlockAbi or kMissing) and seccomp (kSeccompFilter or
// kSeccompMissing).
inline constexpr char kWorkerProtections[] =
    "worker lock-down: Landlock {}, seccomp {}, no user namespace";
inline constexpr char kLandlockAbi[] = "ABI {}";
inline constexpr char kMissing[] = "missing";
inline constexpr char kSeccompFilter[] = "filter";
inline constexpr char kSeccompMissing[] = "missing, so pictures fail";
}  // namespace trace

// The configuration file's mistakes in plain words, as --check-config and a
// run from a terminal print them; "{}" before a verb is the key's path.
namespace configWords {
inline constexpr char kNotJson[] = "the file is not valid JSON: {}";
inline constexpr char kUnreadable[] = "the file cannot be read: {}";
inline constexpr char kNotAnObject[] = "the file must hold one JSON object";
inline constexpr char kMissing[] =
    "{} is missing (or null); every key is required except the optional ones";
// The key's path and what its value must be (one of the expectations below).
inline constexpr char kMustBe[] = "{} must be {}";
// What the value is instead: a found word below, true, false or the number.
inline constexpr char kFoundInstead[] = ", not {}";
inline constexpr char kNotUrl[] = "{} is not a URL: {}";
// The key's path, the number given, the range, and the number used.
inline constexpr char kClamped[] = "{} is {}, outside {} to {}; {} is used";
// Ends the line of a mistake that costs the whole file.
inline constexpr char kWholeFileIgnored[] =
    "; the whole file is ignored and every key takes its default";
inline constexpr char kNotASetting[] = "{} is not a setting";
inline constexpr char kDidYouMean[] = "; did you mean {}?";

// What a value must be; kString, kArray, kObject and kNull also name what
// a value is.
inline constexpr char kString[] = "a string";
inline constexpr char kNumber[] = "a number";
inline constexpr char kInteger[] = "an integer within 64 bits";
inline constexpr char kIntegerFromTo[] = "an integer from {} to {}";
inline constexpr char kBoolean[] = "true or false";
inline constexpr char kStrings[] = "an array of strings";
inline constexpr char kArray[] = "an array";
inline constexpr char kObject[] = "an object";
inline constexpr char kNull[] = "null";
// The form of downloader.headers, given as an example.
inline constexpr char kSites[] = "an object of sites, as {}";
inline constexpr char kSiteKey[] =
    "each key names a site, scheme://host or scheme://host:port (\"*.\" before the host for "
    "its subdomains too), and holds that site's headers, as {}";
inline constexpr char kHeaderName[] = "a header name holds a character outside the HTTP token set";
inline constexpr char kLineBreak[] = "the value holds a line break or NUL";
inline constexpr char kPathNul[] = "the path holds a NUL";
inline constexpr char kPathForm[] = "\"\", an absolute path or one starting with ~/";
inline constexpr char kRefererForm[] = "\"origin\", \"none\" or an absolute http(s) URL";
inline constexpr char kArchiveForm[] = "\"\" or \"cbz\"";
}  // namespace configWords

}  // namespace tovrin
