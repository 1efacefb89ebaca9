// The status line keeps its size hints per text; whatever changes, they must
// stay those a plain label of the same make-up gives.
#include "app/window/status_label.h"
#include "tests/window/window_fixture.h"

#include <QFont>
#include <QWidget>

#include <functional>

namespace brenvik::testing {
namespace {

using window::StatusLabel;

const QString kConnected = " You are connected to WhatsApp and the file watcher is active.";

// Makes the application before the fixture's widgets.
struct WithApp {
    WithApp() { test_app(); }
};

class StatusLabelTest : public ::testing::Test, private WithApp {
protected:
    void SetUp() override {
        for (QLabel* l : {static_cast<QLabel*>(&cached_), &plain_}) {
            l->setParent(&parent_);
            l->setTextFormat(Qt::PlainText);
            l->setAlignment(Qt::AlignCenter);
            l->setWordWrap(true);
        }
    }

    // Applies the same change to both labels.
    void both(const std::function<void(QLabel&)>& change) {
        change(cached_);
        change(plain_);
    }

    void expect_same_hints(const char* when) {
        cached_.ensurePolished();
        plain_.ensurePolished();
        EXPECT_EQ(cached_.sizeHint(), plain_.sizeHint()) << when;
        EXPECT_EQ(cached_.minimumSizeHint(), plain_.minimumSizeHint()) << when;
        for (int width : {30, 90, 180, 320, 640, 1200}) {
            EXPECT_EQ(cached_.heightForWidth(width), plain_.heightForWidth(width)) << when << " at width " << width;
        }
    }

    QWidget parent_;
    StatusLabel cached_;
    QLabel plain_;
};

TEST_F(StatusLabelTest, hints_follow_the_text_through_the_spinner_phases_and_back) {
    const QString texts[] = {"|" + kConnected, "/" + kConnected, "-" + kConnected, "\\" + kConnected,
                             "Please scan the QR code to connect to WhatsApp.", "", "x",
                             QString::fromUtf8("Connecting to WhatsApp\u2026"),
                             // More texts than the cache keeps, then the first ones again.
                             "Failed to retrieve QR code. Retrying in 5 seconds...",
                             "Failed to load QR image. Retrying...", "|" + kConnected, "/" + kConnected};
    for (const QString& text : texts) {
        both([&](QLabel& l) { l.setText(text); });
        expect_same_hints(text.toUtf8().constData());
    }
}

TEST_F(StatusLabelTest, hints_follow_a_change_of_font_style_sheet_or_layout_settings) {
    const std::pair<const char*, std::function<void(QLabel&)>> changes[] = {
        {"bigger font",
         [](QLabel& l) {
             QFont f = l.font();
             f.setPointSize(f.pointSize() + 9);
             l.setFont(f);
         }},
        {"bold font",
         [](QLabel& l) {
             QFont f = l.font();
             f.setBold(true);
             l.setFont(f);
         }},
        {"style sheet with padding and font", [](QLabel& l) { l.setStyleSheet("padding: 25px; font-size: 22pt;"); }},
        {"parent style sheet", [](QLabel& l) { l.parentWidget()->setStyleSheet("QLabel { padding: 3px 40px; }"); }},
        {"contents margins", [](QLabel& l) { l.setContentsMargins(7, 11, 13, 17); }},
        {"margin", [](QLabel& l) { l.setMargin(9); }},
        {"indent", [](QLabel& l) { l.setIndent(30); }},
        {"no word wrap", [](QLabel& l) { l.setWordWrap(false); }},
    };
    for (const auto& [name, change] : changes) {
        // The hints of the old make-up are in the cache when it changes.
        both([](QLabel& l) { l.setText("|" + kConnected); });
        expect_same_hints("before");
        both(change);
        expect_same_hints(name);
        both([](QLabel& l) { l.setText("/" + kConnected); });
        expect_same_hints(name);
    }
}

}  // namespace
}  // namespace brenvik::testing
