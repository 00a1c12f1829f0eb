// Every text the user reads: notifications, log texts, failure reasons and
// terminal lines, each under a name, and the separators that join them.
#pragma once

// Each text is a char array, so it joins std::string as a literal would
// ("text" + detail). A text ending in a line break takes its detail on the
// next line; one ending in "：" takes it after the colon.
namespace tovrin {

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
inline constexpr char kCookiesFileUnusable[] =
    "クッキーファイルを使えません。downloader.cookiesFile：";
inline constexpr char kReadableByOthers[] = "秘密を含むファイルを他のユーザーも読めます：";
inline constexpr char kAbandoned[] = "作業中の実行が二度続けて終了したURLのため破棄した。：";
inline constexpr char kQueueUpdateFailed[] = "待機物ファイルを更新中にエラーを生じた。：";
// Followed by the name kept, then by kUrlQtyHead, the count and kUrlsWaitAgain.
inline constexpr char kQueueKeptAside[] = "待機物ファイルが読めないため別名で残した。：";
inline constexpr char kUrlQtyHead[] = "URL ";
inline constexpr char kUrlsWaitAgain[] = "件を待機に戻した。";
inline constexpr char kQueueStartFailed[] = "開始処理の待機物ファイル読み書きでエラーを得た。：";
}  // namespace logText

// Why a number could not be downloaded, a file not saved, or the cookies
// file not used: the detail of a log record.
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
}  // namespace reason

// The words of the terminal's progress line and of the --queue listing.
namespace terminal {
inline constexpr char kNumber[] = "番号 ";
inline constexpr char kWaiting[] = "待機中 ";
inline constexpr char kSeconds[] = "秒";
inline constexpr char kSaved[] = "保存 ";
inline constexpr char kFailed[] = "失敗 ";
inline constexpr char kConverting[] = "変換中";
// Followed by the process ID (or logText::kUnknownProcessId).
inline constexpr char kWorkingProcess[] = "作業中：プロセスID ";
}  // namespace terminal

}  // namespace tovrin
