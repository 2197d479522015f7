#include "sendrun/connection_test.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QStringList>
#include <chrono>
#include <thread>

#include "platform/translate.h"

namespace quillet {

namespace {

constexpr TrContext Tr{"ConnectionTest"};

// The words of a failure hint; empty for one this program does not know.
QString HintText(const QString& hint, const QMap<QString, QString>& f) {
    if (hint == QLatin1String("unreachable")) {
        return Tr(
            "サーバーに接続できませんでした。サーバー名とポート番号、ネットワークを確かめて"
            "ください。");
    }
    if (hint == QLatin1String("cert-expired")) {
        return Tr("サーバーの証明書は %1 に期限が切れています。")
            .arg(f.value(QStringLiteral("notafter")));
    }
    if (hint == QLatin1String("cert-not-yet-valid")) {
        return Tr("サーバーの証明書はまだ有効になっていません (%1 から有効)。")
            .arg(f.value(QStringLiteral("notbefore")));
    }
    if (hint == QLatin1String("cert-wrong-host")) {
        return Tr("サーバーの証明書は %1 に発行されたもので、このサーバー名のものではありません。"
                  "サーバー名を確かめてください。")
            .arg(f.value(QStringLiteral("names")));
    }
    if (hint == QLatin1String("cert-untrusted")) {
        return Tr(
            "サーバーの証明書は信頼できる認証局が発行したものではありません (自己署名または"
            "不明な認証局)。");
    }
    if (hint == QLatin1String("tls-on-starttls-port")) {
        return Tr(
            "このポートは暗号化せずに応答しました。接続の暗号化を「STARTTLS」にしてください。");
    }
    if (hint == QLatin1String("starttls-on-tls-port")) {
        return Tr(
            "このポートは最初から TLS で応答します。接続の暗号化を「SSL/TLS」にしてください。");
    }
    if (hint == QLatin1String("tls-failed")) return Tr("暗号化 (TLS) を始められませんでした。");
    if (hint == QLatin1String("no-greeting"))
        return Tr("サーバーが挨拶 (220) を返しませんでした。");
    if (hint == QLatin1String("no-starttls")) {
        return Tr("サーバーは STARTTLS を提供していません。接続の暗号化の設定を確かめてください。");
    }
    if (hint == QLatin1String("starttls-refused"))
        return Tr("サーバーが STARTTLS を拒否しました。");
    if (hint == QLatin1String("no-auth")) {
        return Tr("サーバーはこのログインの方式 (AUTH) を提供していません。");
    }
    if (hint == QLatin1String("login-refused")) {
        return Tr("ログインが拒否されました。ユーザー名かパスワードが違います。");
    }
    if (hint == QLatin1String("login-temporary")) {
        return Tr("ログインが一時的に拒否されました。しばらくしてから試してください。");
    }
    if (hint == QLatin1String("refused")) return Tr("サーバーが拒否しました。");
    if (hint == QLatin1String("no-reply"))
        return Tr("応答の前に接続が切れたか、応答が来ませんでした。");
    return {};
}

// What a step that passed tells.
QString PassedText(const ProbeLine& line) {
    const auto& f = line.fields;
    const QString step = line.step;
    if (step == QLatin1String("CONNECT")) {
        return Tr("サーバー %1 (ポート %2) に接続しました。")
            .arg(f.value(QStringLiteral("host")), f.value(QStringLiteral("port")));
    }
    if (step == QLatin1String("TLS")) {
        return Tr("暗号化しました (%1)。証明書の発行先: %2、発行者: %3、有効期限: %4")
            .arg(f.value(QStringLiteral("version")), f.value(QStringLiteral("subject")),
                 f.value(QStringLiteral("issuer")), f.value(QStringLiteral("notafter")));
    }
    if (step == QLatin1String("GREETING")) {
        return Tr("サーバーの挨拶: %1 %2")
            .arg(f.value(QStringLiteral("code")), f.value(QStringLiteral("text")));
    }
    if (step == QLatin1String("EHLO")) {
        return Tr("サーバーが提供する機能: %1").arg(f.value(QStringLiteral("offers")));
    }
    if (step == QLatin1String("STARTTLS")) return Tr("STARTTLS を受け付けました。");
    if (step == QLatin1String("AUTH")) {
        return Tr("ログインできました (%1)。").arg(f.value(QStringLiteral("mechanism")));
    }
    if (step == QLatin1String("QUIT")) return Tr("接続を終えました。");
    return step;
}

// The failed step: what went wrong, then the server's reply and its other details.
QString FailedText(const ProbeLine& line) {
    const auto& f = line.fields;
    QStringList text{Tr("%1 で失敗しました。").arg(line.step)};
    const QString hint = HintText(f.value(QStringLiteral("hint")), f);
    if (!hint.isEmpty()) text << hint;
    QStringList reply;
    for (const char* key : {"code", "enhanced", "text"}) {
        const QString value = f.value(QString::fromLatin1(key));
        if (!value.isEmpty()) reply << value;
    }
    if (!reply.isEmpty()) text << Tr("サーバーの応答: %1").arg(reply.join(QLatin1Char(' ')));
    if (f.contains(QStringLiteral("reason"))) {
        text << Tr("理由: %1").arg(f.value(QStringLiteral("reason")));
    }
    if (f.contains(QStringLiteral("offers"))) {
        text << Tr("サーバーが提供する機能: %1").arg(f.value(QStringLiteral("offers")));
    }
    return text.join(QLatin1Char('\n'));
}

}  // namespace

std::vector<ProbeLine> ParseProbeReport(const std::string& report) {
    std::vector<ProbeLine> lines;
    for (const QString& text : QString::fromUtf8(report).split(QLatin1Char('\n'))) {
        const QStringList cells = text.split(QLatin1Char('\t'));
        if (cells.size() < 2 ||
            (cells[1] != QLatin1String("ok") && cells[1] != QLatin1String("fail"))) {
            continue;
        }
        ProbeLine line{cells[0], cells[1] == QLatin1String("ok"), {}};
        for (int i = 2; i < cells.size(); ++i) {
            const qsizetype equals = cells[i].indexOf(QLatin1Char('='));
            if (equals > 0) line.fields.insert(cells[i].left(equals), cells[i].mid(equals + 1));
        }
        const bool end = line.step == QLatin1String("END");
        lines.push_back(std::move(line));
        if (end) break;
    }
    return lines;
}

QString ProbeReportText(const std::vector<ProbeLine>& lines) {
    QStringList text;
    bool passed = false;
    QString failedStep;
    for (const ProbeLine& line : lines) {
        if (line.step == QLatin1String("END")) {
            passed = line.ok;
            failedStep = line.fields.value(QStringLiteral("step"));
            break;
        }
        text << (line.ok ? QStringLiteral("○ ") + PassedText(line)
                         : QStringLiteral("× ") + FailedText(line));
    }
    if (lines.empty() || lines.back().step != QLatin1String("END")) {
        text << Tr("接続テストの結果を読めませんでした。");
    } else if (passed) {
        text << Tr("接続テストに成功しました (メールは送っていません)。");
    } else {
        text << Tr("接続テストは %1 で失敗しました。").arg(failedStep);
    }
    return text.join(QLatin1Char('\n'));
}

QString RunConnectionTest(const std::string& server, const SenderLogin& login,
                          const std::string& senderProgram) {
    int resultFd = -1;
    const pid_t pid = StartProbe(senderProgram.empty() ? SenderProgramPath() : senderProgram,
                                 server, login, &resultFd);
    if (pid < 0) return Tr("接続テストのプロセスを起動できませんでした。");
    int exitCode = -1;
    while (PollSender(pid, &exitCode) == SenderStatus::Running) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ProbeReportText(ParseProbeReport(TakeSenderResult(resultFd)));
}

}  // namespace quillet
