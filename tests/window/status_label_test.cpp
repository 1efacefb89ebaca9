// The status line keeps its size hints per text; whatever changes, they must
// stay those a plain label of the same make-up gives.
#include "app/window/status_label.h"
#include <limits>
#include "tests/window/window_fixture.h"

#include <QApplication>
#include <QFont>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <limits>

namespace brenvik::testing {
namespace {

using window::StatusLabel;

// Starts with a blank because the tests put a lead in front of it: "|" + kConnected reads "| You
// are connected...".
const QString kConnected = " You are connected to WhatsApp and the file watcher is active.";

// Makes the application before the fixture's widgets.
struct WithApp {
    // Qt needs its application object before the first QWidget. As a base class this runs before
    // the fixture's widget members are constructed; as a member declared after them it would come
    // too late.
    WithApp() { test_app(); }
};

// Runs a StatusLabel beside a plain QLabel that serves as the reference. No pixel values are
// written down, so the checks hold with whatever fonts the machine has.
class StatusLabelTest : public ::testing::Test, private WithApp {
protected:
    void SetUp() override {
        // The cast gives both pointers one type, which the braced list needs. Both labels and
        // their parent are members, and parent_ is declared first and so destroyed last: the
        // labels have left it by then, and it does not delete them.
        for (QLabel* l : {static_cast<QLabel*>(&cached_), &plain_}) {
            l->setParent(&parent_);
            l->setTextFormat(Qt::PlainText);
            l->setAlignment(Qt::AlignCenter);
            l->setWordWrap(true);
        }
    }

    // Applies the same change to both labels.
    void both(const std::function<void(QLabel&)>& change) {
        // Going through QLabel& means that both labels get the very same calls; setting just one
        // of them would make the comparison meaningless.
        change(cached_);
        change(plain_);
    }

    void expect_same_hints(const char* when) {
        // Neither label is shown, so polishing is asked for by hand. It applies style sheet fonts
        // and padding before anything is measured.
        cached_.ensurePolished();
        plain_.ensurePolished();
        EXPECT_EQ(cached_.sizeHint(), plain_.sizeHint()) << when;
        EXPECT_EQ(cached_.minimumSizeHint(), plain_.minimumSizeHint()) << when;
        // Runs from widths that force many line breaks to ones with far more room, since a wrapped
        // label's height depends on the width asked for.
        for (int width : {30, 90, 180, 320, 640, 1200}) {
            EXPECT_EQ(cached_.heightForWidth(width), plain_.heightForWidth(width)) << when << " at width " << width;
        }
    }

    QWidget parent_;
    StatusLabel cached_;
    QLabel plain_;
};

TEST_F(StatusLabelTest, hints_follow_the_text_through_the_spinner_phases_and_back) {
    // Ten different texts, then the first two again. The empty and the one-letter text are the
    // edge cases between the long ones.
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
    // Nothing is undone between the rows, so the changes pile up: the margin row, for example,
    // runs with the bigger bold font and both style sheets still in place. The parent's sheet
    // reaches both labels, as they share parent_.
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
        // Needed for more than its checks: asking for the hints is what fills the cache before the
        // change.
        expect_same_hints("before");
        both(change);
        expect_same_hints(name);
        // From the second round on, this text was already measured under the make-up of the round
        // before, so a hint left over from then would show up as a difference.
        both([](QLabel& l) { l.setText("/" + kConnected); });
        expect_same_hints(name);
    }
}

// A shown window with the line above a filler, counting the layout requests
// that reach the window.
class StatusLineTest : public ::testing::Test, private WithApp, public QObject {
protected:
    // The filler's stretch of 1 takes the spare height, which leaves the line at the height it
    // asks for. The filter is in place before show(), and settle() then discards the requests of
    // the first layout.
    void SetUp() override {
        label_ = new StatusLabel("|" + kConnected);
        label_->setTextFormat(Qt::PlainText);
        label_->setAlignment(Qt::AlignCenter);
        label_->setWordWrap(true);
        line_ = new window::StatusLine(label_);
        auto* layout = new QVBoxLayout(&window_);
        layout->addWidget(line_);
        layout->addWidget(new QWidget, 1);
        window_.resize(900, 400);
        window_.installEventFilter(this);
        window_.show();
        settle();
    }

    bool eventFilter(QObject*, QEvent* event) override {
        // A widget whose size hint changes makes Qt post this event to the window that has the
        // layout. Returning false lets it through, so the window still lays itself out while being
        // counted.
        if (event->type() == QEvent::LayoutRequest) {
            ++layout_requests_;
        }
        return false;
    }

    void settle() {
        // Handling one layout can post further events, such as resizes of the children, so a
        // single round might leave some behind.
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
        }
        // Tests that count requests count from here, which is why they call processEvents() and
        // not settle() after their own change.
        layout_requests_ = 0;
    }

    void expect_label_fills_line_at_its_height(const char* when) {
        // The rectangle starts at the line's own origin and has its full size, so any margin
        // around the label fails here.
        EXPECT_EQ(label_->geometry(), QRect(QPoint(0, 0), line_->size())) << when;
        EXPECT_EQ(line_->height(), label_->heightForWidth(line_->width())) << when;
    }

    QWidget window_;
    StatusLabel* label_ = nullptr;
    window::StatusLine* line_ = nullptr;
    int layout_requests_ = 0;
};

TEST_F(StatusLineTest, a_spinner_step_repaints_the_line_without_laying_out_the_window) {
    const int height = line_->height();
    for (const char* phase : {"/", "-", "\\", "|"}) {
        label_->setText(phase + kConnected);
        // A layout request is posted, not sent at once. Without handling the events here the count
        // would be zero whatever setText() did.
        QApplication::processEvents();
        EXPECT_EQ(layout_requests_, 0) << phase;
        EXPECT_EQ(line_->height(), height) << phase;
        EXPECT_EQ(label_->text(), phase + kConnected);
    }
    expect_label_fills_line_at_its_height("after the steps");
}

// Texts of visibly different widths, all narrower than the line: the line
// already has the room, so none asks the window for a new layout. (The
// spinner's own four texts differ by a pixel or none, depending on the font.)
TEST_F(StatusLineTest, a_narrower_or_wider_text_within_the_line_lays_nothing_out) {
    const int height = line_->height();
    // Starting at the largest int and at zero makes the first text set both bounds.
    int narrowest = std::numeric_limits<int>::max();
    int widest = 0;
    for (const char* lead : {"i", "WWW", "\u00b7", "MMMMMM"}) {
        label_->setText(lead + kConnected);
        narrowest = std::min(narrowest, label_->sizeHint().width());
        widest = std::max(widest, label_->sizeHint().width());
        QApplication::processEvents();
        EXPECT_EQ(layout_requests_, 0) << lead;
        EXPECT_EQ(line_->height(), height) << lead;
    }
    EXPECT_LT(narrowest, widest) << "the texts should differ in width";
    // The premise of the test: a text wider than the line would wrap, and a new layout would then
    // be right.
    ASSERT_LT(widest, line_->width());
}

TEST_F(StatusLineTest, a_line_that_needs_more_room_makes_the_window_lay_out_again) {
    const int one_line = line_->height();
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"text that wraps", [this] { label_->setText(QString("A long status line that wraps. ").repeated(6)); }},
        {"bigger font",
         [this] {
             QFont f = label_->font();
             f.setPointSize(f.pointSize() * 3);
             label_->setFont(f);
         }},
        {"style sheet padding", [this] { label_->setStyleSheet("padding: 30px;"); }},
    };
    for (const auto& [name, change] : changes) {
        // Each round starts from the same make-up, as the change before it would otherwise still
        // enlarge the line. A default QFont drops the label's own font settings.
        label_->setText("|" + kConnected);
        label_->setFont(QFont());
        label_->setStyleSheet("");
        settle();
        // Shows that the reset took effect; growth measured from a line that was still tall would
        // prove nothing.
        ASSERT_EQ(line_->height(), one_line) << name;

        change();
        settle();
        EXPECT_GT(line_->height(), one_line) << name;
        expect_label_fills_line_at_its_height(name);
    }
}

TEST_F(StatusLineTest, a_narrower_window_wraps_the_line_and_keeps_it_filled) {
    window_.resize(240, 400);
    settle();
    expect_label_fills_line_at_its_height("narrow");
    // The fixture opens the window 900 wide. Needing more height now than at that width shows that
    // the text really wrapped at 240.
    EXPECT_GT(label_->heightForWidth(line_->width()), label_->heightForWidth(900));
}

}  // namespace
}  // namespace brenvik::testing
