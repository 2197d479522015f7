#include <gtest/gtest.h>

#include "document/quillet_doc.h"
#include "document/settings.h"

namespace quillet {
namespace {

class HintLog : public View {
  public:
    explicit HintLog(const Document& doc) : m_doc(doc) {}
    void OnUpdate(View*, long hint, void*) override {
        hints.push_back(hint);
        // Sampled during the call, because the flag's value after the broadcast could not show
        // whether it was cleared before or after the views were told.
        modifiedAtHint.push_back(m_doc.IsModified());
    }
    std::vector<long> hints;
    std::vector<bool> modifiedAtHint;

  private:
    const Document& m_doc;
};

TEST(DocumentModel, NewDocumentAfterOneWithData) {
    CQuilletDoc doc;
    doc.m_strToTemplate = "to";
    doc.m_strEnvelopeTemplate = "env";
    doc.m_strSubjectTemplate = "subj";
    doc.m_strBodyTemplate = "body";
    doc.m_strCcTemplate = "cc";
    doc.m_strMessageIdTemplate = "mid";
    doc.m_nRowCount = 3;
    // Leftovers inside the used rows show that a new document wipes row text and row states, not
    // just the count.
    doc.m_strRows[1] = "x";
    doc.m_nRowState[2] = ROW_ERROR;
    doc.SetModifiedFlag(true);
    HintLog first(doc), second(doc);
    doc.AddView(&first);
    doc.AddView(&second);

    ASSERT_TRUE(doc.OnNewDocument());
    EXPECT_EQ(doc.m_nRowCount, 0);
    EXPECT_EQ(doc.m_strToTemplate, "");
    EXPECT_EQ(doc.m_strEnvelopeTemplate, "");
    EXPECT_EQ(doc.m_strSubjectTemplate, "");
    EXPECT_EQ(doc.m_strBodyTemplate, "");
    // Unlike the four templates above, these two survive a new document.
    EXPECT_EQ(doc.m_strCcTemplate, "cc");
    EXPECT_EQ(doc.m_strMessageIdTemplate, "mid");
    EXPECT_EQ(doc.m_strRows[1], "");
    EXPECT_EQ(doc.m_nRowState[2], ROW_UNPROCESSED);
    // Both views are refreshed, and the flag is already clear when they are.
    EXPECT_EQ(first.hints, std::vector<long>{HINT_REFRESH});
    EXPECT_EQ(second.hints, std::vector<long>{HINT_REFRESH});
    EXPECT_EQ(first.modifiedAtHint, std::vector<bool>{false});
}

TEST(DocumentModel, BroadcastSkipsTheSenderAndRemovedViews) {
    CQuilletDoc doc;
    HintLog a(doc), b(doc), c(doc);
    doc.AddView(&a);
    doc.AddView(&b);
    doc.AddView(&c);
    doc.RemoveView(&c);
    doc.UpdateAllViews(&a, HINT_STORE_EDITS, &doc);
    EXPECT_TRUE(a.hints.empty());
    // The one-element list also rules out a second delivery to the same view.
    EXPECT_EQ(b.hints, std::vector<long>{HINT_STORE_EDITS});
    EXPECT_TRUE(c.hints.empty());
}

TEST(DocumentModel, ModifiedObserverSeesChangesOnly) {
    CQuilletDoc doc;
    std::vector<bool> seen;
    doc.SetModifiedObserver([&](bool modified) { seen.push_back(modified); });
    doc.SetModifiedFlag(true);
    doc.SetModifiedFlag(true);
    doc.SetModifiedFlag(false);
    // Three calls give two entries: the repeated true is no change. The first true is reported, so
    // a fresh document starts out unmodified.
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST(Settings, EmptyStoreGivesTheDefaults) {
    MemoryProfileStore store;
    EXPECT_EQ(ReadTextSetting(store, Setting::SMTP_FROM), "quillet@localhost");
    EXPECT_EQ(ReadTextSetting(store, Setting::MAILSERVER), "localhost");
    EXPECT_EQ(ReadTextSetting(store, Setting::HEADER_FROM), "\"Quillet\" <quillet@localhost>");
    EXPECT_EQ(ReadTextSetting(store, Setting::HEADER_REPLY), "");
    EXPECT_EQ(ReadIntSetting(store, Setting::DELAY), 0u);
    EXPECT_EQ(ReadTextSetting(store, Setting::SMTP_CHECK_TO), "");
}

TEST(Settings, ValuesLiveUnderTheirKeysInConfig) {
    MemoryProfileStore store;
    WriteTextSetting(store, Setting::MAILSERVER, "mail.example.jp:587");
    WriteIntSetting(store, Setting::DELAY, 50);
    // The fallbacks "" and 0 differ from the written values, so a value kept under another section
    // or key fails here.
    EXPECT_EQ(store.GetProfileString("Config", "MAILSERVER", ""), "mail.example.jp:587");
    EXPECT_EQ(store.GetProfileInt("Config", "DELAY", 0), 50u);
    // Stored as written: the limits are the settings dialog's business.
    EXPECT_EQ(ReadIntSetting(store, Setting::DELAY), 50u);
    EXPECT_EQ(ReadTextSetting(store, Setting::MAILSERVER), "mail.example.jp:587");
}

// A provider's preset brings its published limits as the run's caps; what the user set,
// 0 included, stands, and other logins have none unless set.
TEST(Settings, MailCapsFromTheSettingsOrTheProvidersPreset) {
    struct Case {
        const char* name;
        LoginKind login;
        OAuthProvider provider;
        int perMinute;  // stored; -1 for none stored
        int perDay;
        unsigned wantMinute;
        unsigned wantDay;
    } cases[] = {
        {"password login, nothing set", LoginKind::Password, OAuthProvider::Microsoft, -1, -1, 0,
         0},
        {"Microsoft 365 preset", LoginKind::OAuth, OAuthProvider::Microsoft, -1, -1, 30, 10000},
        {"Google preset", LoginKind::OAuth, OAuthProvider::Google, -1, -1, 0, 2000},
        {"custom provider", LoginKind::OAuth, OAuthProvider::Custom, -1, -1, 0, 0},
        {"Microsoft 365, the user's caps", LoginKind::OAuth, OAuthProvider::Microsoft, 10, 0, 10,
         0},
        {"password login, the user's caps", LoginKind::Password, OAuthProvider::Microsoft, 6, 100,
         6, 100},
    };
    for (const Case& c : cases) {
        MemoryProfileStore store;
        WriteLoginKind(store, c.login);
        WriteIntSetting(store, Setting::OAUTH_PROVIDER, static_cast<unsigned>(c.provider));
        if (c.perMinute >= 0) {
            WriteIntSetting(store, Setting::MAILS_PER_MINUTE, static_cast<unsigned>(c.perMinute));
        }
        if (c.perDay >= 0) {
            WriteIntSetting(store, Setting::MAILS_PER_DAY, static_cast<unsigned>(c.perDay));
        }
        const MailCaps caps = ReadMailCaps(store);
        EXPECT_EQ(caps.perMinute, c.wantMinute) << c.name;
        EXPECT_EQ(caps.perDay, c.wantDay) << c.name;
    }
}

}  // namespace
}  // namespace quillet
