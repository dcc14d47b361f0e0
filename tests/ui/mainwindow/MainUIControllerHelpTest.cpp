#include "MainUIController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QPixmap>
#include <QScreen>
#include <QTextBlock>
#include <QTest>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Alert.h"
#include "Bundle.h"
#include "ModifierKeySampler.h"
#include "ModifierKeys.h"
#include "PreferencesSupport.h"
#include "SystemLog.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include "VolumeFactsSource.h"
#include "MainWindowFixture.h"
#include "OpenedFiles.h"
#include "Screenshot.h"

namespace
{
// Every path lies on a read-only local volume named like the application, as the user knows it:
// a disk image.
class DiskImageVolumes : public VolumeFactsSource
{
public:
    // Ignores the path and reports one read-only, local cd9660 volume named "Tarnwick", so every
    // location checked appears to sit on that volume.
    std::optional<VolumeFacts> factsForPath(const std::string &) const override
    {
        VolumeFacts facts;
        facts.mountPoint = "/media/me/Tarnwick";
        facts.fileSystemType = "cd9660";
        facts.isReadOnly = true;
        facts.isLocal = true;
        facts.name = facts.localizedName = "Tarnwick";
        return facts;
    }
    bool probeNativeExtendedAttributes(const std::string &) const override { return false; }
    VolumeLocation locate(const std::string &path) const override { return {"", "/", path, true}; }
};

// The help of the real main window, with the bundle's version texts scripted.
class MainUIControllerHelpTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // The real info dictionary is kept in m_info before a scripted copy replaces it; TearDown
        // hands it back.
        m_info = Bundle::main().infoDictionary();
        Dictionary info = m_info;
        // These are the values the tests expect to see: "v2.5.1 (2511)" on the sheet and "Version
        // 2.5.1 (2511)" in the About text.
        info["CFBundleShortVersionString"] = Value("2.5.1");
        info["CFBundleVersion"] = Value("2511");
        info["NSHumanReadableCopyright"] = Value("Copyright \u00A9 2026 The Tarnwick developers");
        Bundle::main().setInfoDictionaryForTesting(info);
        // The resources path and the volume source are saved only so they can be restored, since
        // some tests swap one of them.
        m_resources = Bundle::main().resourcesPath();
        m_volumes = VolumeFactsSource::current();
        // Named as the real program is: its executable "tarnwick", shown to the user as "Tarnwick".
        m_applicationName = QCoreApplication::applicationName();
        m_applicationDisplayName = QGuiApplication::applicationDisplayName();
        QCoreApplication::setApplicationName(QStringLiteral("tarnwick"));
        QGuiApplication::setApplicationDisplayName(QStringLiteral("Tarnwick"));
        QMainWindow *window = controller().window();
        // This is the same frame, at 100,120 and 720 by 480, that the placement test passes to
        // helpPanelTopLeft.
        window->setGeometry(100, 120, 720, 480);
        window->show();
        // The window must be visible before any test measures against it or opens a sheet on it.
        ASSERT_TRUE(runEventLoopUntil([window] { return window->isVisible(); }));
    }

    // The main window's help button, as the user clicks it.
    void clickHelpButton() { outlet<QAbstractButton>("helpButton")->click(); }

    void TearDown() override
    {
        // The help is closed first, while the window still stands; only then is each saved value
        // restored.
        controller().helpDoneAction();
        Bundle::main().setInfoDictionaryForTesting(m_info);
        Bundle::main().setResourcesPathForTesting(m_resources);
        // Clearing the scripted flags keeps Alt held in one test from reaching the next.
        ModifierKeys::setFlagsForTesting(std::nullopt);
        VolumeFactsSource::setCurrentForTesting(m_volumes);
        QCoreApplication::setApplicationName(m_applicationName);
        QGuiApplication::setApplicationDisplayName(m_applicationDisplayName);
        // Removes the preference that the disk-image test ticks, so the warning can show again in
        // later tests.
        PreferencesSupport::standardUserDefaults().removeObjectForKey("dontShowDiskImageWarning");
        MainWindowTest::TearDown();
    }

    template <typename T>
    T *helpOutlet(const char *name)
    {
        // Searches the help sheet's descendants by object name; a miss is recorded as a failure
        // naming the outlet, and the result is returned either way.
        T *found = controller().helpSheet()->findChild<T *>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    Dictionary m_info;
    std::string m_resources;
    std::shared_ptr<const VolumeFactsSource> m_volumes;
    QString m_applicationName;
    QString m_applicationDisplayName;
};
}

TEST_F(MainUIControllerHelpTest, TheHelpButtonShowsTheSheetWithItsDetailsOnALightPage)
{
    // A dark palette is set application-wide to check that the help text still gets a light page
    // and dark writing.
    QPalette dark = QApplication::palette();
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::Text, Qt::white);
    const QPalette before = QApplication::palette();
    QApplication::setPalette(dark);

    clickHelpButton();
    QDialog *sheet = controller().helpSheet();
    ASSERT_TRUE(runEventLoopUntil([sheet] { return sheet->isVisible(); }));
    // When opened by the button, the help is a window-modal sheet of the main window, with its
    // details container shown above the text.
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), controller().window());
    EXPECT_EQ(sheet->size(), QSize(500, 425));
    EXPECT_TRUE(helpOutlet<QWidget>("helpDetailsContainer")->isVisible());
    EXPECT_EQ(helpOutlet<QLabel>("helpAppName")->text(), QApplication::applicationDisplayName());
    EXPECT_EQ(helpOutlet<QLabel>("helpVersion")->text(), "v2.5.1 (2511)");
    EXPECT_EQ(helpOutlet<QLabel>("helpCopyright")->text(), "Copyright \u00A9 2026 The Tarnwick developers");
    auto *text = helpOutlet<QTextBrowser>("helpText");
    const QString shown = text->toPlainText();
    for (const char *topic : {"What Tarnwick removes", "The three modes", "Cleaning in the background", "The schedule",
                              "Simulation", "~/.cache/org.tarnwick.Tarnwick/", "~/.config/tarnwick/org.tarnwick.Tarnwick.plist"})
        EXPECT_TRUE(shown.contains(QLatin1String(topic))) << topic;
    // Lightness runs from 0 to 255, so a base above 200 and text below 60 mean a light page with
    // dark writing.
    EXPECT_GT(text->palette().color(QPalette::Base).lightness(), 200);
    EXPECT_LT(text->palette().color(QPalette::Text).lightness(), 60);
    saveScreenshot(sheet, "HelpSheet");

    // The palette is restored before Done so that later tests start from the usual one.
    QApplication::setPalette(before);
    helpOutlet<QAbstractButton>("helpDoneButton")->click();
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(MainUIControllerHelpTest, TheFirstLaunchPanelStandsFreeNearTheMainWindowAndTheSheetGetsItsFrameBack)
{
    auto *text = helpOutlet<QTextBrowser>("helpText");
    const QRect designed = text->geometry();
    QMainWindow *window = controller().window();

    // With a null sender, helpAction is expected to open the help as the free-standing, non-modal
    // first-launch panel.
    controller().helpAction(nullptr);
    QDialog *panel = controller().helpSheet();
    ASSERT_TRUE(runEventLoopUntil([panel] { return panel->isVisible(); }));
    EXPECT_EQ(panel->windowModality(), Qt::NonModal);
    EXPECT_FALSE(helpOutlet<QWidget>("helpDetailsContainer")->isVisible());
    // With the details container hidden, the text fills the whole height, from 0 to 425, the
    // sheet's height checked in the test above.
    EXPECT_EQ(text->geometry(), QRect(designed.x(), 0, designed.width(), 425));
    // The panel's position comes from the same helpPanelTopLeft, given the window's frame and the
    // screen's width.
    EXPECT_EQ(panel->pos(),
              MainUIController::helpPanelTopLeft(window->frameGeometry(), window->screen()->geometry().width()));
    EXPECT_FALSE(text->toPlainText().isEmpty());
    // The test waits for the opacity to reach 1.0 so that the screenshot shows the panel fully
    // drawn.
    ASSERT_TRUE(runEventLoopUntil([panel] { return panel->windowOpacity() == 1.0; }));
    saveScreenshot(panel, "HelpPanel-first-launch");

    // The help button later: the text goes back to where the interface file put it, every time.
    clickHelpButton();
    EXPECT_EQ(text->geometry(), designed);
    EXPECT_TRUE(helpOutlet<QWidget>("helpDetailsContainer")->isVisible());
    controller().helpDoneAction();
    clickHelpButton();
    EXPECT_EQ(text->geometry(), designed);
}

TEST(MainUIControllerHelpPlacementTest, TopLeftCornerNearTheMainWindowsTopRightFurtherRightOnWideScreens)
{
    // With the main window at 100,120 and 720 by 480, widths 1920 and 2000 both give 620,190; only
    // 2560 moves the corner 225 further right, at the same height.
    const QRect mainWindow(100, 120, 720, 480);
    EXPECT_EQ(MainUIController::helpPanelTopLeft(mainWindow, 1920), QPoint(620, 190));
    EXPECT_EQ(MainUIController::helpPanelTopLeft(mainWindow, 2000), QPoint(620, 190));
    EXPECT_EQ(MainUIController::helpPanelTopLeft(mainWindow, 2560), QPoint(845, 190));
}

TEST_F(MainUIControllerHelpTest, WithoutTheHelpResourceThePanelShowsEmpty)
{
    TemporaryDirectory emptyResources;
    // An empty temporary folder as the resources path leaves the help with no text to load, yet
    // the panel still opens.
    Bundle::main().setResourcesPathForTesting(emptyResources.path());
    clickHelpButton();
    ASSERT_TRUE(controller().helpSheet()->isVisible());
    EXPECT_TRUE(helpOutlet<QTextBrowser>("helpText")->toPlainText().isEmpty());
}

TEST_F(MainUIControllerHelpTest, WithAltHeldTheButtonWritesAndOpensTheReportAndShowsNoHelp)
{
    // The opener records each path handed to it in handed; its opens flag is switched off later to
    // act as if no application could open the file.
    ScopedDesktopOpener opener;
    std::vector<std::string> logged;
    // A log sink collects every message so the report can be found among them.
    const int sink = SystemLog::addSink([&logged](const std::string &message) { logged.push_back(message); });
    // Holding Alt, as optionKeyMask, makes the help button write the report instead of showing the
    // help.
    ModifierKeys::setFlagsForTesting(ModifierKeys::optionKeyMask);
    // Even where every new file would be readable by all, the report is its owner's alone.
    const mode_t umaskBefore = umask(0);

    clickHelpButton();

    // The umask is restored and the sink removed straight after the click, before any ASSERT below
    // can end the test early.
    umask(umaskBefore);
    SystemLog::removeSink(sink);
    EXPECT_FALSE(controller().helpSheet()->isVisible());
    ASSERT_EQ(opener->handed.size(), 1u);
    const std::string path = opener->handed.front();
    EXPECT_TRUE(QFileInfo(QString::fromStdString(path)).fileName().startsWith("Tarnwick Info ")) << path;
    struct stat status;
    ASSERT_EQ(lstat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    // The mask 07777 keeps the permission, setuid, setgid and sticky bits, so 0600 means owner
    // read and write only.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    const std::string report = readFile(path);
    ::unlink(path.c_str());
    // The report must carry a Key field and a Preferences line, and its whole text must appear as
    // one logged message.
    EXPECT_NE(report.find("\tKey: "), std::string::npos);
    EXPECT_NE(report.find("\nPreferences: "), std::string::npos);
    EXPECT_NE(std::find(logged.begin(), logged.end(), report), logged.end()) << "the report goes to the system log";
    EXPECT_TRUE(alerts->shown.empty());

    // Nothing can open it: an alert tells where it is; the system log has it all the same.
    opener->opens = false;
    logged.clear();
    const int secondSink = SystemLog::addSink([&logged](const std::string &message) { logged.push_back(message); });
    clickHelpButton();
    SystemLog::removeSink(secondSink);
    // The second click hands over a second path, and the alert must name exactly that path.
    ASSERT_EQ(opener->handed.size(), 2u);
    const std::string unopened = opener->handed.back();
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].messageText, "No application could open the file.");
    EXPECT_EQ(alerts->shown[0].informativeText, "The file is here:\n" + unopened);
    EXPECT_TRUE(fileExists(unopened)) << "the report stays where the alert says";
    EXPECT_NE(std::find(logged.begin(), logged.end(), readFile(unopened)), logged.end());
    ::unlink(unopened.c_str());
    EXPECT_FALSE(controller().helpSheet()->isVisible());
}

TEST_F(MainUIControllerHelpTest, AltAndEnterOnTheFocusedHelpButtonWriteTheReportWhereAltWithAClickIsTaken)
{
    ModifierKeySampler::install();
    ScopedDesktopOpener opener;
    auto *button = outlet<QAbstractButton>("helpButton");
    // TabFocusReason gives the button keyboard focus, so Return and Enter are delivered to it.
    button->setFocus(Qt::TabFocusReason);

    // The key events themselves carry Alt, as the desktop delivers them.
    QTest::keyClick(button, Qt::Key_Return, Qt::AltModifier);
    EXPECT_FALSE(controller().helpSheet()->isVisible());
    ASSERT_EQ(opener->handed.size(), 1u);
    const QString path = QString::fromStdString(opener->handed.front());
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith("Tarnwick Info ")) << path.toStdString();
    QFile::remove(path);

    // Enter alone is the help, and the help says how to reach the report.
    QTest::keyClick(button, Qt::Key_Enter);
    QDialog *sheet = controller().helpSheet();
    ASSERT_TRUE(runEventLoopUntil([sheet] { return sheet->isVisible(); }));
    const QString help = helpOutlet<QTextBrowser>("helpText")->toPlainText().simplified();
    EXPECT_TRUE(help.contains("press Alt+Enter")) << help.toStdString();
    // These phrases pin the help's wording about what a mount cleans, against wording that must no
    // longer appear.
    EXPECT_TRUE(help.contains("removes a disk's own system folders at its top (.Spotlight-V100, .Trashes, "
                              ".fseventsd and the others switched on in its list) when it is mounted"))
        << "a mount takes the disk's system folders only";
    EXPECT_TRUE(help.contains("the .DS_Store and ._ files at its top included, is cleaned as files change"));
    EXPECT_FALSE(help.contains("cleans the top folder of a disk when it is mounted"));
    EXPECT_EQ(opener->handed.size(), 1u);
}

TEST_F(MainUIControllerHelpTest, TheDiskImageWarningUntilItsBoxIsTicked)
{
    // With the real volume source, the test program is not on a disk image, so no alert is shown.
    controller().warnIfRunningOnDiskImage();
    EXPECT_TRUE(alerts->shown.empty()) << "the test program does not run from a disk image";

    // A volume named "Tarnwick", as the image's is, whatever the executable's own name.
    VolumeFactsSource::setCurrentForTesting(std::make_shared<DiskImageVolumes>());
    // Answer 1 picks the second of the buttons checked below, Continue.
    alerts->answer = 1; // Continue
    controller().warnIfRunningOnDiskImage();
    ASSERT_EQ(alerts->shown.size(), 1u);
    const ScriptedAlerts::Shown &alert = alerts->shown.front();
    EXPECT_EQ(alert.style, Alert::Style::informational);
    EXPECT_EQ(alert.messageText, "Drag Tarnwick to a folder on your hard drive.");
    EXPECT_EQ(alert.informativeText, "Tarnwick appears to be running from a disk image. You should drag Tarnwick to "
                                      "a folder on your hard drive before opening it.");
    EXPECT_TRUE(alert.showsSuppressionButton);
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Quit", "Continue"}));

    // With the box ticked, the alert still shows once more and stores dontShowDiskImageWarning;
    // the call after that shows nothing.
    alerts->tickSuppression = true;
    controller().warnIfRunningOnDiskImage();
    EXPECT_EQ(alerts->shown.size(), 2u);
    EXPECT_TRUE(PreferencesSupport::standardUserDefaults().boolForKey("dontShowDiskImageWarning"));
    controller().warnIfRunningOnDiskImage();
    EXPECT_EQ(alerts->shown.size(), 2u) << "a ticked box is not shown again";
    // The application was told nothing: Continue keeps it running.
    QTimer::singleShot(0, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QCoreApplication::exec(), 7);
}

TEST_F(MainUIControllerHelpTest, QuitEndsTheApplicationAlsoBeforeItsEventLoopRuns)
{
    VolumeFactsSource::setCurrentForTesting(std::make_shared<DiskImageVolumes>());
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // The watchdog exits with 2 after ten seconds, so a 0 from exec comes from Quit and not from
    // the timeout.
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(2); });

    // At start-up: the warning comes before the event loop runs.
    controller().warnIfRunningOnDiskImage();
    ASSERT_EQ(alerts->shown.size(), 1u);
    watchdog.start(10000);
    // A Quit chosen before exec ran still ends the loop with 0 once the loop starts.
    EXPECT_EQ(QCoreApplication::exec(), 0);

    // While running.
    QTimer::singleShot(0, [] { controller().warnIfRunningOnDiskImage(); });
    watchdog.start(10000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    // Two alerts in all, one for each call.
    EXPECT_EQ(alerts->shown.size(), 2u);
    watchdog.stop();
}

TEST_F(MainUIControllerHelpTest, TheAboutTextHasTheIconTheVersionAndItsFonts)
{
    // The window icon becomes a plain 80 by 80 fill only while the About text is built; then it is
    // restored.
    const QIcon before = QApplication::windowIcon();
    QPixmap icon(80, 80);
    icon.fill(Qt::darkCyan);
    QApplication::setWindowIcon(QIcon(icon));

    QTextDocument document;
    QTextCursor(&document).insertFragment(controller().tarnwickInfoAttributedString());
    QApplication::setWindowIcon(before);

    // The text is copied into a visible browser only for the screenshot; the checks below read the
    // original document.
    QTextBrowser shown;
    shown.setPalette(QPalette(Qt::white));
    shown.resize(360, 300);
    QTextCursor(shown.document()).insertFragment(QTextDocumentFragment(&document));
    shown.show();
    saveScreenshot(&shown, "AboutText");

    EXPECT_EQ(document.toPlainText(), QString("\n") + QChar::ObjectReplacementCharacter
                                          + "\nTarnwick\nVersion 2.5.1 (2511)\n\nCopyright \u00A9 2026 The Tarnwick "
                                            "developers\nAdditional credits below.\n\n\n");
    // Returns the character format where text first occurs, and fails the test if it is absent.
    const auto formatAt = [&document](const QString &text) {
        QTextCursor cursor = document.find(text);
        EXPECT_FALSE(cursor.isNull()) << text.toStdString();
        return cursor.charFormat();
    };
    const QTextCharFormat heading = formatAt("Tarnwick");
    EXPECT_EQ(heading.font().family(), "Helvetica");
    EXPECT_EQ(heading.font().pointSize(), 14);
    EXPECT_TRUE(heading.font().bold());
    EXPECT_EQ(formatAt("Version 2.5.1").font().pointSize(), 12);
    EXPECT_EQ(formatAt("Additional credits below.").font().pointSize(), 10);
    EXPECT_EQ(formatAt("Additional credits below.").font().family(), "Helvetica");
    EXPECT_EQ(heading.foreground().color().red(), 38);
    EXPECT_EQ(heading.foreground().color(), formatAt("Copyright").foreground().color());

    // Block 1 holds the icon, after the empty block 0, and it is centred.
    const QTextBlock iconBlock = document.findBlockByNumber(1);
    EXPECT_EQ(iconBlock.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    QTextCursor atIcon(iconBlock);
    // The cursor steps past the image character, because charFormat gives the format of the
    // character before the cursor.
    atIcon.movePosition(QTextCursor::NextCharacter);
    const QTextImageFormat image = atIcon.charFormat().toImageFormat();
    ASSERT_TRUE(image.isValid());
    // The 80-pixel icon is shown at 64 by 64.
    EXPECT_EQ(image.width(), 64);
    EXPECT_EQ(image.height(), 64);
    // The image's name must resolve to a resource stored in the document itself.
    EXPECT_FALSE(document.resource(QTextDocument::ImageResource, QUrl(image.name())).isNull());
    // Block 2, the name line, has its first tab stop at 36.
    EXPECT_EQ(document.findBlockByNumber(2).blockFormat().tabPositions().front().position, 36.0);
}

