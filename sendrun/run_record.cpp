/*
 * Ties the files that record a document's runs to the document's delivery log, and puts kept
 * replies into words for messages and the CSV report. A document gets a journal path through
 * EnsureJournalPath, and SenderReply turns a sender's end into a reply. After a run that was cut
 * short, RecoverRunRecord brings the record back into a document with a file, while
 * ReportLeftUntitledJournals tells about journals without one. Saving goes through FoldRunRecord,
 * which writes the replies before it gives up the journal. The reply texts share ReplyClassText
 * and ReplyDetail, so the same reply reads alike in them.
 */
#include "sendrun/run_record.h"

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <map>

#include "compose/merge.h"
#include "document/quillet_doc.h"
#include "platform/message_box.h"
#include "platform/sjis_text.h"
#include "platform/state_name.h"
#include "platform/translate.h"
#include "sender/session_result.h"
#include "sendrun/presend_check_dlg.h"

namespace quillet {

namespace {

constexpr TrContext Tr{"RunRecord"};

// Gives the path in the file system's encoding for the functions that take a std::string; the
// QFile calls here take the QString itself.
std::string Local(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// Server text is taken as UTF-8 where it is, as Latin-1 otherwise.
// The server's text as subqlt shows it (valid UTF-8, other bytes escaped); replies kept
// before subqlt did so hold the bytes as they came.
QString ServerText(const std::string& text) {
    return QString::fromStdString(ShowableText(text));
}

// Takes seconds since the epoch and shows them in the local time zone.
QString TimeText(int64_t time) {
    return QDateTime::fromSecsSinceEpoch(time).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

QString JournalPathFor(const QString& documentPath) {
    return documentPath + QStringLiteral(".journal");
}

QString RepliesPathFor(const QString& documentPath) {
    return documentPath + QStringLiteral(".replies");
}

// Builds a name such as untitled-4321-1700000000-0.journal from process, second and counter. The
// counter separates two documents of one process within a second, the time two processes that got
// the same number. ReportLeftUntitledJournals reads the process number from between the first two
// dashes, so the layout must change in both places. Returns an empty path when the folder cannot
// be found or made.
QString UntitledJournalPath() {
    static std::atomic<int> sequence{0};
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder)) return {};
    return QDir(folder).filePath(QStringLiteral("untitled-%1-%2-%3.journal")
                                     .arg(getpid())
                                     .arg(QDateTime::currentSecsSinceEpoch())
                                     .arg(sequence.fetch_add(1)));
}

// A path already set is kept, so calling this again does not start a second journal. When no
// folder is available the document is left without a journal path, and no message is shown.
void EnsureJournalPath(CQuilletDoc& doc) {
    if (doc.m_delivery.HasJournalPath()) return;
    const QString path = UntitledJournalPath();
    if (!path.isEmpty()) doc.m_delivery.SetJournalPath(Local(path));
}

// Works on its own copy of the row list, so the count returned stays right after AbandonInFlight
// has ended the rows.
int ResolveInFlightRows(CQuilletDoc& doc, InFlightCause cause) {
    const std::vector<int32_t> rows = doc.m_delivery.InFlight();
    if (rows.empty()) return 0;
    QString text = cause == InFlightCause::StoppedNow
                       ? Tr("即時停止したため、次の行のメールは届いたかどうかわかりません。")
                       : Tr("前回の送信は途中で終わりました。次の行のメールは届いたかどうかわかり"
                            "ません。");
    text += Tr("これらの行をエラーにしました。届いたかどうか確かめてから状態を変えてください。");
    for (const int32_t row : rows) {
        // The recipient has to be read before the rows are ended below. A row without an entry is
        // still listed, with the address left blank.
        const RowReply* sending = doc.m_delivery.InFlightRow(row);
        text += QStringLiteral("\n") +
                Tr("行 %1: %2").arg(row).arg(sending ? FromSjis(sending->recipient) : QString());
    }
    // Told first, then written: a program that ends in between tells again next time.
    ShowMessage(text, MsgButtons::Ok, true);
    doc.m_delivery.AbandonInFlight(doc, std::time(nullptr));
    return static_cast<int>(rows.size());
}

// Reset points the log at this file's journal before anything is applied. The results of the two
// reads are not looked at, because a document that was never sent has neither file.
int RecoverRunRecord(CQuilletDoc& doc, const QString& path) {
    doc.m_delivery.Reset(Local(JournalPathFor(path)));
    std::string journal, replies;
    ReadWholeFile(Local(JournalPathFor(path)), &journal);
    ReadWholeFile(Local(RepliesPathFor(path)), &replies);
    const int applied = doc.m_delivery.Recover(doc, journal, replies);
    // With rows in flight this message is left out and ResolveInFlightRows shows its own, so the
    // user gets one message, not two. If Recover returns 3 and one row is in flight, the function
    // returns 4.
    if (applied > 0 && doc.m_delivery.InFlight().empty()) {
        ShowMessage(
            Tr("保存されなかった前回の送信の記録から、%1 行の状態を戻しました。").arg(applied),
            MsgButtons::Ok);
    }
    return applied + ResolveInFlightRows(doc, InFlightCause::ProgramEnded);
}

bool FoldRunRecord(CQuilletDoc& doc, const QString& path) {
    const std::string replies = doc.m_delivery.RepliesFile(doc);
    const std::string repliesPath = Local(RepliesPathFor(path));
    // A replies file of just its header record holds no reply, so an old file is removed instead
    // of being written anew. It may well not exist, so the result of the removal is not used.
    if (replies == RepliesHeaderRecord()) {
        QFile::remove(RepliesPathFor(path));
    } else if (!WriteFileDurably(repliesPath, replies)) {
        return false;
    }
    // Must come after the replies are written: until then the journal is the record on disk that
    // still holds the last run, and a failed write above leaves it in place.
    return doc.m_delivery.FoldJournal(Local(JournalPathFor(path)));
}

int ReportLeftUntitledJournals() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty()) return 0;
    const QDir dir(folder);
    int reported = 0;
    for (const QString& name :
         dir.entryList({QStringLiteral("untitled-*.journal")}, QDir::Files, QDir::Name)) {
        bool numeric = false;
        const pid_t pid = name.section(QLatin1Char('-'), 1, 1).toInt(&numeric);
        // kill with signal 0 sends nothing and just tests whether the process exists; EPERM means
        // it does, under another user. Numbers of 0 or below must be sorted out first, as kill
        // would take them for process groups. If another process has since been given the number,
        // the journal is left for a later call.
        if (!numeric || pid <= 0 || pid == getpid() || kill(pid, 0) == 0 || errno == EPERM) {
            continue;
        }
        const QString path = dir.filePath(name);
        std::string bytes;
        // A journal that cannot be read keeps its name, so the next call tries it again.
        if (!ReadWholeFile(Local(path), &bytes)) continue;
        const JournalContents contents = ReadJournal(bytes);
        // Keeps the last outcome of each row, in row order for the message. If row 5 was sent and
        // a later entry ends it as an error, the erase takes it out again.
        std::map<int32_t, RowReply> sent;
        for (const auto& [row, reply] : contents.ended) {
            if (reply.state == ROW_SENT) {
                sent[row] = reply;
            } else {
                sent.erase(row);
            }
        }
        QString text = Tr("保存されていない文書の送信が途中で終わりました (%1)。")
                           .arg(QDir::toNativeSeparators(path));
        if (!contents.inFlight.empty()) {
            text += QStringLiteral("\n") + Tr("次の行のメールは届いたかどうかわかりません:");
            for (const auto& [row, sending] : contents.inFlight) {
                text += QStringLiteral("\n") +
                        Tr("行 %1: %2").arg(row).arg(FromSjis(sending.recipient));
            }
        }
        text += QStringLiteral("\n") + Tr("送信済の行: %1").arg(sent.size());
        for (const auto& [row, reply] : sent) {
            text += QStringLiteral("\n") + Tr("行 %1: %2").arg(row).arg(FromSjis(reply.recipient));
        }
        ShowMessage(text, MsgButtons::Ok);
        // Renamed after the message is closed, so a program that ends while it is open tells again
        // next time. The new ending no longer matches the untitled-*.journal pattern.
        QFile::rename(path, path + QStringLiteral(".seen"));
        ++reported;
    }
    return reported;
}

// The exit code alone decides between sent and error; the result line adds details and cannot turn
// one into the other. An exit code of 255 is kept as -1, so it gives ROW_ERROR with exitCode -1.
// Recipient and time are not filled in here.
RowReply SenderReply(int exitCode, const std::string& resultLine) {
    RowReply reply;
    reply.state = exitCode == 0 ? ROW_SENT : ROW_ERROR;
    reply.exitCode = exitCode == 255 ? -1 : exitCode;
    reply.step = kStepNone;
    int reported = 0;
    SessionResult result;
    // Fields are copied when the whole line parses; otherwise the step stays kStepNone and the
    // codes and text keep their defaults. The number put in reported is not used.
    if (ParseResultLine(resultLine, &reported, &result)) {
        reply.step = StepName(result.step);
        reply.code = result.code;
        reply.enhanced = result.enhanced;
        reply.text = result.text;
    }
    return reply;
}

// Gives the class alone, without codes or server text. The texts for NoReplyAfterData and InFlight
// must go on saying that the mail may have arrived, since sending such a row again can deliver it
// twice.
QString ReplyClassText(ReplyClass replyClass) {
    switch (replyClass) {
        case ReplyClass::Accepted:
            return Tr("受け付けられました");
        case ReplyClass::Temporary:
            return Tr("一時的な拒否 (4xx)");
        case ReplyClass::Permanent:
            return Tr("恒久的な拒否 (5xx)");
        case ReplyClass::NoReplyAfterData:
            return Tr("本文の送信後に応答がありません (届いた可能性があります)");
        case ReplyClass::NoConnection:
            return Tr("サーバーに接続できませんでした");
        case ReplyClass::ConnectionLost:
            return Tr("応答の前に接続が切れました");
        case ReplyClass::InFlight:
            return Tr("送信中に止まりました (届いたかどうかわかりません)");
        case ReplyClass::NotStarted:
            return Tr("送信プロセスを起動できませんでした");
        case ReplyClass::TlsFailed:
            return Tr("TLS で接続できませんでした");
        case ReplyClass::NoStartTls:
            return Tr("サーバーが STARTTLS に対応していません");
        case ReplyClass::NoLogin:
            return Tr("サーバーが使えるログイン方式を提供していません");
        case ReplyClass::LoginRefused:
            return Tr("ログインが拒否されました (ユーザー名かパスワードが違います)");
        case ReplyClass::NotWritten:
            return Tr("メールを作らずにエラーにしました (何も送られていません)");
    }
    return {};
}

namespace {

// The step, the codes and the server's text of a reply, blank-separated; empty when the
// reply has none of them.
QString ReplyDetail(const RowReply& reply) {
    QStringList detail;
    // These three steps are left out because they are marks for how a row ended without a sender's
    // result, not steps of a session. For other steps the name leads: code 550, enhanced code
    // 5.1.1 and the text "no such user" give the step followed by "550 5.1.1 no such user".
    if (reply.step != kStepInFlight && reply.step != kStepNoSender && reply.step != kStepRefused) {
        detail << QString::fromStdString(reply.step);
    }
    if (reply.code != 0) detail << QString::number(reply.code);
    if (!reply.enhanced.empty()) detail << QString::fromStdString(reply.enhanced);
    if (!reply.text.empty()) detail << ServerText(reply.text);
    return detail.join(QLatin1Char(' '));
}

}  // namespace

// None returns before the shared sentence about unsent rows is added. The other causes get that
// sentence, then the reply's detail on a line of its own if there is any.
QString RunStopText(RunStopCause cause, const RowReply& reply) {
    QString text;
    switch (cause) {
        case RunStopCause::None:
            return {};
        case RunStopCause::LoginRefused:
            text =
                Tr("サーバーがログインを拒否したため、送信を止めました。ユーザー名かパスワードが"
                   "違います。");
            break;
        case RunStopCause::CertificateRefused:
            text = Tr("サーバーの証明書を確かめられなかったため、送信を止めました。");
            break;
    }
    text += Tr("まだ送っていない行は未処理のままです。");
    const QString detail = ReplyDetail(reply);
    if (!detail.isEmpty()) text += QStringLiteral("\n") + detail;
    return text;
}

// Two or three lines: the class, the detail unless it is empty, and the time. The class is worked
// out from the reply on each call, not read from it.
QString ReplySummary(const RowReply& reply) {
    QString text = ReplyClassText(ClassifyReply(reply));
    const QString detail = ReplyDetail(reply);
    if (!detail.isEmpty()) text += QStringLiteral("\n") + detail;
    text += QStringLiteral("\n") + TimeText(reply.time);
    return text;
}

QString ReplyLine(const RowReply& reply) {
    QString text = ReplyClassText(ClassifyReply(reply));
    const QString detail = ReplyDetail(reply);
    if (!detail.isEmpty()) text += QStringLiteral(": ") + detail;
    return text;
}

// Takes the first error in the order of findings, so a row with two errors shows one reason.
// Warnings are passed over, as they do not hold a row back. The row's state is not tested here;
// the caller asks for unprocessed rows.
QString UnsentReason(const std::vector<CheckFinding>& findings, int32_t row) {
    for (const CheckFinding& f : findings) {
        if (f.row == row && SeverityOf(f.issue) == CheckSeverity::Error)
            return Tr("送信前チェックのエラー: %1").arg(CPresendCheckDlg::IssueText(f));
    }
    return Tr("まだ送信していません (次の送信で送られます)");
}

std::string DeliveryReport(CQuilletDoc& doc, uint64_t attachmentLimit) {
    std::vector<std::vector<std::string>> lines;
    lines.push_back({Tr("行").toStdString(), Tr("送信先").toStdString(), Tr("状態").toStdString(),
                     Tr("時刻").toStdString(), Tr("SMTP の段階").toStdString(),
                     Tr("応答コード").toStdString(), Tr("拡張コード").toStdString(),
                     Tr("応答").toStdString(), Tr("理由").toStdString()});
    // Then the row's own columns, so that whoever reads the report can tell its rows apart.
    const auto cells = [&](int32_t row) {
        return FromSjis(doc.m_strRows[static_cast<size_t>(row)]).split(QLatin1Char('\t'));
    };
    const QStringList headings = cells(0);
    for (const QString& heading : headings) lines.front().push_back(heading.toStdString());
    // Run once before the loop, as it covers all the rows; UnsentReason then searches the result
    // for each unprocessed row.
    const std::vector<CheckFinding> findings = CheckBeforeSend(doc, attachmentLimit);
    for (int32_t row = 1; row < doc.m_nRowCount && row < kRowSlots; ++row) {
        std::vector<std::string> line{std::to_string(row)};
        const RowReply* reply = doc.m_delivery.Reply(doc, row);
        // A kept reply names the address that was really used, even if the template or the row has
        // changed since. Without one, the address is merged from the present template and row.
        std::string recipient =
            reply ? reply->recipient : ExtractAddress(Merge(doc, doc.m_strEnvelopeTemplate, row));
        line.push_back(FromSjis(recipient).toStdString());
        line.push_back(GetStateName(doc.m_nRowState[row]).toStdString());
        if (reply) {
            line.push_back(TimeText(reply->time).toStdString());
            line.push_back(reply->step);
            line.push_back(reply->code ? std::to_string(reply->code) : std::string());
            line.push_back(reply->enhanced);
            line.push_back(ServerText(reply->text).toStdString());
        } else {
            // Row, recipient and state are in place by now; growing to 8 adds blanks for time,
            // step, code, enhanced code and text, so the reason lands in the ninth column. A new
            // fixed column has to change this number too.
            line.resize(8);
        }
        line.push_back(doc.m_nRowState[row] == ROW_UNPROCESSED
                           ? UnsentReason(findings, row).toStdString()
                           : std::string());
        const QStringList values = cells(row);
        // Runs over the headings, not the values, so each line gets the same number of fields: a
        // short row is filled with blanks and a longer one cut. With 3 headings and 2 values the
        // third is blank, and the line has 9 + 3 = 12 fields.
        for (qsizetype i = 0; i < headings.size(); ++i)
            line.push_back(i < values.size() ? values[i].toStdString() : std::string());
        lines.push_back(std::move(line));
    }
    return CsvDocument(lines);
}

}  // namespace quillet
