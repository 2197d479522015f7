/*
 * Turns the argument list into one CommandLine value: a mode plus the fields which that mode uses.
 * The options are registered on a QCommandLineParser and then tested in a fixed order: parse
 * errors, help, version, sign-in, conflicting options, send, dry run, and last the window with an
 * optional document. The first case that applies returns, so the later ones can rely on the
 * earlier tests. Nothing is printed here and the program is not ended; the help text and error
 * messages travel back in the result.
 */
#include "ui/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace quillet {

namespace {

QString Tr(const char* text) {
    return QCoreApplication::translate("CommandLine", text);
}

// Appended to the parser's own help text, which knows only the options. The numbers repeat those
// of enum ExitCode and have to be changed together with it.
QString ExitCodeHelp() {
    return Tr(
        "\n終了コード:\n"
        "  0   送信した行はすべて送信済 (--limit で残った行は未処理のまま)\n"
        "  1   送信は終わったが、エラーになった行がある\n"
        "  2   Ctrl+C で停止した\n"
        "  3   ドキュメントがこのままでは送信できない (本文や送信先がない、点検でエラー)\n"
        "  64  引数の誤り\n"
        "  65  Quillet のドキュメントではない\n"
        "  66  ドキュメントを開けない、読み込めない\n"
        "  69  SMTP サーバーに接続できない (何も送信していない)\n"
        "  73  出力フォルダまたはドキュメントに書き込めない\n"
        "  77  OAuth 2.0 でサインインしていない、またはサインインが拒否された\n");
}

}  // namespace

CommandLine ParseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(Tr(
        "差し込みメールの一括送信。引数なしで画面を開き、DOCUMENT を指定するとそれを開きます。"));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  Tr("この説明を表示します。"));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     Tr("バージョンを表示します。"));
    const QCommandLineOption send(QStringLiteral("send"),
                                  Tr("保存されたドキュメントの未処理の行を、画面なしで送信し、"
                                     "状態を保存します。"),
                                  QStringLiteral("DOC"));
    const QCommandLineOption sendAll(QStringLiteral("send-all"),
                                     Tr("--send で、送信前の点検でエラーがあっても送信します。"));
    const QCommandLineOption limit(QStringLiteral("limit"),
                                   Tr("--send で、N 通送信したら停止します (次で停止と同じ)。"),
                                   QStringLiteral("N"));
    // DOC is the value of the option itself and DIR is left over as a positional argument:
    // "--dry-run a.qlt out" gives the value "a.qlt" and the positional list ["out"].
    const QCommandLineOption dryRun(
        QStringLiteral("dry-run"),
        Tr("送信する各行のメールを DIR に .eml ファイルとして書き出します。何も送信せず、状態も"
           "変えません。引数: DOC DIR"),
        QStringLiteral("DOC"));
    const QCommandLineOption signIn(
        QStringLiteral("sign-in"),
        Tr("設定の OAuth 2.0 ログインでサインインし、トークンをキーリングに保存します。"
           "ブラウザを開けないとき (SSH など) は、別の機器で開く URL とコードを表示します。"));
    parser.addOption(help);
    parser.addOption(signIn);
    parser.addOption(version);
    parser.addOption(send);
    parser.addOption(sendAll);
    parser.addOption(limit);
    parser.addOption(dryRun);
    parser.addPositionalArgument(QStringLiteral("DOCUMENT"), Tr("開くドキュメント (.qlt)"),
                                 QStringLiteral("[DOCUMENT]"));

    CommandLine result;
    // Sets only the mode and the message. Fields filled before the failure keep their values, so a
    // caller has to look at the mode first.
    auto fail = [&result](const QString& text) {
        result.mode = CommandLine::Mode::Error;
        result.error = text;
        return result;
    };
    // parse() reports a bad option through its return value, where process() would print the
    // message and end the program by itself.
    if (!parser.parse(arguments)) return fail(parser.errorText());
    if (parser.isSet(help)) {
        result.mode = CommandLine::Mode::Help;
        result.helpText = parser.helpText() + ExitCodeHelp();
        return result;
    }
    if (parser.isSet(version)) {
        result.mode = CommandLine::Mode::Version;
        return result;
    }
    const QStringList positional = parser.positionalArguments();
    if (parser.isSet(signIn)) {
        if (parser.isSet(send) || parser.isSet(dryRun) || !positional.isEmpty()) {
            return fail(Tr("--sign-in はほかの引数と一緒に指定できません。"));
        }
        result.mode = CommandLine::Mode::SignIn;
        return result;
    }
    if (parser.isSet(send) && parser.isSet(dryRun)) {
        return fail(Tr("--send と --dry-run は同時に指定できません。"));
    }
    // Both options only modify --send; without this test they would be ignored silently when the
    // window opens or a dry run starts.
    if (!parser.isSet(send) && (parser.isSet(sendAll) || parser.isSet(limit))) {
        return fail(Tr("--send-all と --limit は --send と一緒に指定します。"));
    }
    if (parser.isSet(send)) {
        if (!positional.isEmpty())
            return fail(Tr("余分な引数があります: %1").arg(positional.first()));
        result.mode = CommandLine::Mode::Send;
        result.document = parser.value(send);
        result.sendAll = parser.isSet(sendAll);
        if (parser.isSet(limit)) {
            bool ok = false;
            // toLong clears ok for text that is not a whole number and for one too large for a
            // long. "10" gives 10, while "0", "5x" and "abc" are refused, so a limit that is set
            // is at least 1 and cannot be mistaken for the default -1.
            const long n = parser.value(limit).toLong(&ok);
            if (!ok || n < 1) {
                return fail(
                    Tr("--limit には 1 以上の整数を指定します: %1").arg(parser.value(limit)));
            }
            result.limit = n;
        }
        return result;
    }
    if (parser.isSet(dryRun)) {
        if (positional.size() != 1) return fail(Tr("--dry-run には DOC と DIR を指定します。"));
        result.mode = CommandLine::Mode::DryRun;
        result.document = parser.value(dryRun);
        result.folder = positional.first();
        return result;
    }
    // The mode is still Gui here, as set by the struct's default; without an argument the document
    // stays empty.
    if (positional.size() > 1) return fail(Tr("開けるドキュメントは 1 つです。"));
    if (!positional.isEmpty()) result.document = positional.first();
    return result;
}

}  // namespace quillet
