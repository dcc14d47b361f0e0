/*
 * Tests the Alert wrapper in two ways. One registers a scripted presenter through
 * Alert::setPresenter, which records the button titles and returns a chosen index. The other uses
 * the real QMessageBox, driven by a polling timer that finds the active modal box and clicks,
 * escapes or closes it while runModal blocks. Each helper must be armed before runModal is called,
 * since the modal loop is what runs its timers. The tests check that runModal answers 1000 plus
 * the button's place in the order added, and that escape, closing and a recorded quit all give the
 * last button's answer.
 */
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include "Alert.h"
#include "QuitRequest.h"

namespace
{
// Answers in place of the message box: present hands back answer as the index of the clicked
// button and keeps the titles it was given; shownButtons stays empty when present is never
// reached.
struct ScriptedPresenter : AlertPresenter
{
    std::size_t present(Alert &alert) override
    {
        shownButtons = alert.buttonTitles();
        return answer;
    }
    // A zero-based index in the order the buttons were added; runModal adds 1000, so 2 comes back
    // as 1002.
    std::size_t answer = 0;
    std::vector<std::string> shownButtons;
};

// Registers a presenter for one test and restores the desktop one afterwards.
class AlertTest : public testing::Test
{
protected:
    // Clearing the presenter after every test keeps one test's scripted answers from answering the
    // next test's alerts.
    void TearDown() override { Alert::setPresenter(nullptr); }
};

// The text a label shows, whatever format it renders.
QString visibleText(const QLabel *label)
{
    // AutoText renders as rich text only when Qt::mightBeRichText guesses markup, so both formats
    // must be checked to know whether "<b>" would be drawn as bold.
    const bool rich = label->textFormat() == Qt::RichText
                      || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (!rich)
        return label->text();
    // Rendering rich text through a QTextDocument yields the characters a user would see; "<b>not
    // bold</b>" would come out as "not bold", which the test's comparison would catch.
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

// Waits for the modal message box, then acts on it.
void whenMessageBoxShows(std::function<void(QMessageBox *)> act)
{
    // Parented to qApp so it outlives this call; it polls every 10 ms because the box only exists
    // once runModal has started the modal loop, which is also what fires this timer.
    auto *poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [=] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Stopped and queued for deletion before act runs, so act runs once even if it spins an
        // event loop of its own.
        poll->stop();
        poll->deleteLater();
        act(box);
    });
    poll->start(10);
}

// A box still open after a while fails the test and is ended with its first button.
void failUnlessItCloses(QMessageBox *box)
{
    // Parented to the box, so the single-shot is dropped if the box goes away first; otherwise,
    // after 10 seconds the first button ends the modal loop rather than leaving the test hanging.
    QTimer::singleShot(10000, box, [box] {
        ADD_FAILURE() << "the alert did not close";
        box->buttons().front()->click();
    });
}

// Waits for the modal message box, lets the check inspect it, then clicks the
// button with the given title.
void answerMessageBox(const QString &buttonTitle, std::function<void(QMessageBox *)> inspect = {})
{
    // inspect runs before the click, while the box and its child widgets still exist.
    whenMessageBoxShows([=](QMessageBox *box) {
        if (inspect)
            inspect(box);
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == buttonTitle) {
                button->click();
                return;
            }
        }
        // With no matching title, the test fails and the first button is clicked anyway so
        // runModal returns.
        ADD_FAILURE() << "no button titled " << buttonTitle.toStdString();
        box->buttons().front()->click();
    });
}
}

TEST_F(AlertTest, BuilderAddsButtonsInOrderAndOtherOnlyAfterAlternate)
{
    // The fifth argument becomes the informative text unchanged; the percent signs and "%@" must
    // come back as written.
    const Alert all = Alert::alert("Message", "OK", std::string("Cancel"), std::string("More"), std::string("100% of %@"));
    EXPECT_EQ(all.buttonTitles(), (std::vector<std::string>{"OK", "Cancel", "More"}));
    EXPECT_EQ(all.informativeText(), "100% of %@") << "the text is never a format";

    // Without an alternate title the other title "More" is dropped, leaving only OK, and absent
    // informative text reads as the empty string.
    const Alert noAlternate = Alert::alertWithMessageTextCompat("Message", "OK", std::nullopt, std::string("More"), std::nullopt);
    EXPECT_EQ(noAlternate.buttonTitles(), (std::vector<std::string>{"OK"}));
    EXPECT_EQ(noAlternate.informativeText(), "");
}

TEST_F(AlertTest, RunModalAnswersThousandPlusTheOrderAdded)
{
    auto presenter = std::make_shared<ScriptedPresenter>();
    Alert::setPresenter(presenter);
    presenter->answer = 2;
    Alert alert = Alert::alert("Keep clean?", "Keep Clean", std::string("Ask Next Time"), std::string("Don't Clean"), std::nullopt);
    // Answer 2 is the third button added, "Don't Clean", so runModal gives 1002.
    EXPECT_EQ(alert.runModal(), 1002);

    presenter->answer = 0;
    // A default Alert has no buttons of its own; the presenter is shown OK, and answer 0 maps to
    // 1000.
    Alert bare;
    EXPECT_EQ(bare.runModal(), 1000);
    EXPECT_EQ(presenter->shownButtons, (std::vector<std::string>{"OK"})) << "an alert without buttons gets OK";
}

TEST_F(AlertTest, RealMessageBoxMapsTheClickedButtonByOrderAdded)
{
    Alert alert = Alert::alert("Drag Tarnwick to your Applications folder.", "Quit", std::string("Continue"),
                               std::string("Help"), std::string("<b>not bold</b>\n  indented"));
    alert.setStyle(Alert::Style::informational);
    alert.setShowsSuppressionButton(true);

    QString shownInformative;
    QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
    // Records how the label holding the informative text renders and which icon is shown, and
    // ticks the suppression check box so runModal must report its state back.
    answerMessageBox("Continue", [&](QMessageBox *box) {
        for (QLabel *label : box->findChildren<QLabel *>())
            if (label->text() == box->informativeText())
                shownInformative = visibleText(label);
        shownIcon = box->icon();
        EXPECT_EQ(box->buttons().size(), 3);
        ASSERT_NE(box->checkBox(), nullptr);
        box->checkBox()->setChecked(true);
    });
    // "Continue" is the second button added, so the answer is 1001.
    EXPECT_EQ(alert.runModal(), 1001);
    EXPECT_TRUE(alert.suppressionButtonChecked());
    EXPECT_EQ(shownInformative, QStringLiteral("<b>not bold</b>\n  indented")) << "shown exactly as given";
    EXPECT_EQ(shownIcon, QMessageBox::Information);

    // No alternate is given, so "ignored" is dropped and only OK shows; the suppression box is
    // left unticked.
    Alert single = Alert::alert("Sorry, missing type info.", "OK", std::nullopt, std::string("ignored"), std::nullopt);
    answerMessageBox("OK");
    EXPECT_EQ(single.runModal(), 1000);
    EXPECT_FALSE(single.suppressionButtonChecked());
}

TEST_F(AlertTest, EscapeTheCloseButtonAndAQuitGiveTheLastButtonTheCautiousAnswer)
{
    const auto removeOrCancel = [] {
        return Alert::alert("Attributes will be removed.", "Remove Attributes", std::string("Cancel"), std::nullopt,
                            std::nullopt);
    };
    Alert escaped = removeOrCancel();
    whenMessageBoxShows([](QMessageBox *box) {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // sendEvent delivers the key press synchronously; failUnlessItCloses covers a box that
        // ignores it.
        QApplication::sendEvent(box, &escape);
        failUnlessItCloses(box);
    });
    // With OK-style "Remove Attributes" and "Cancel", escape gives the last button, 1001.
    EXPECT_EQ(escaped.runModal(), 1001);

    Alert closed = Alert::alert("Keep clean?", "Keep Clean", std::string("Ask Next Time"), std::string("Don't Clean"),
                                std::nullopt);
    whenMessageBoxShows([](QMessageBox *box) {
        box->close();
        failUnlessItCloses(box);
    });
    // Closing a three-button box also gives the last button, "Don't Clean", so 1002.
    EXPECT_EQ(closed.runModal(), 1002);

    // A quit closes an open alert without a button, as the application's quit rejects every open
    // dialog; the alert answers Cancel, and so does one asked for afterwards, which never shows.
    Alert interrupted = removeOrCancel();
    whenMessageBoxShows([](QMessageBox *box) {
        // The quit is recorded before the box is rejected, so no button was clicked when runModal
        // returns.
        QuitRequest::record();
        box->reject();
    });
    EXPECT_EQ(interrupted.runModal(), 1001);
    auto presenter = std::make_shared<ScriptedPresenter>();
    Alert::setPresenter(presenter);
    Alert later = removeOrCancel();
    // With a quit recorded, the alert never reaches the presenter yet still answers 1001;
    // resetForTesting clears the quit so later tests can show alerts.
    EXPECT_EQ(later.runModal(), 1001);
    EXPECT_TRUE(presenter->shownButtons.empty()) << "an alert opened while Tarnwick quits";
    QuitRequest::resetForTesting();
}
