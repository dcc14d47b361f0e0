/*
 * Drives the real Qt file dialog, shown as the clean command's open panel, through scripted steps,
 * then checks what the main window cleans or records. Each FileDialogStep pairs a check on the
 * dialog with an action on it. The helpers build step lists that set the shown folder, pick a row
 * by selection, by a mouse click or by typed text, keep a screenshot and press Choose or Enter.
 * Each test writes .DS_Store files into folders, installs the panel, scripts it, triggers the
 * clean command or the add-folder button, and waits for the files to vanish while checking that
 * others stay.
 */
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <utility>

#include "../../platform/EnvironmentOverride.h"
#include "FileDialogOpenPanel.h"
#include "FileDialogScript.h"
#include "MainWindowFixture.h"
#include "PreferencesSupport.h"
#include "Screenshot.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include "XTWStore.h"

TEST_F(MainWindowTest, CleanInTheRealFileDialogChoosesAFolderAndCleansIt)
{
    const std::string folder = makeFolder("Holiday Photos");
    // beach.jpg is ordinary content: the clean must take the .DS_Store beside it and leave this
    // file alone.
    writeFile(folder + "/.DS_Store", "Bud1");
    writeFile(folder + "/beach.jpg", "mine");
    FileDialogOpenPanel::install();
    // homeFile with an empty name gives the home folder itself, which the first step shows in the
    // panel.
    const QString parent = QString::fromStdString(env->homeFile(""));
    // The three steps: show the home folder; select "Holiday Photos" once it is listed; once the
    // name field holds that name, check the title and button, keep a screenshot and press Choose.
    scriptFileDialog({
        {[](QFileDialog &) { return true; }, [&parent](QFileDialog &dialog) { dialog.setDirectory(parent); }},
        {[](QFileDialog &dialog) { return rowNamed(dialog, "Holiday Photos").isValid(); },
         [](QFileDialog &dialog) { selectRow(dialog, rowNamed(dialog, "Holiday Photos")); }},
        {[](QFileDialog &dialog) {
             const QLineEdit *name = nameField(dialog);
             return name && name->text() == QLatin1String("Holiday Photos");
         },
         [](QFileDialog &dialog) {
             EXPECT_EQ(dialog.windowTitle(), "Pick a disk, folder or archive to clean...");
             EXPECT_EQ(FileDialogOpenPanel::acceptButton(dialog)->text(), "Choose");
             EXPECT_FALSE(saveScreenshot(&dialog, "clean-command-folder-chosen").empty());
             QTest::mouseClick(FileDialogOpenPanel::acceptButton(dialog), Qt::LeftButton);
         }},
    });
    // The script is set before the command is triggered, so it is in place for the panel that the
    // command shows.
    action("cleanUsingTarnwickItem")->trigger();

    // The test spins the event loop for at most 30 seconds, until the chosen folder's .DS_Store is
    // gone.
    EXPECT_TRUE(runEventLoopUntil([&] { return !fileExists(folder + "/.DS_Store"); }, std::chrono::seconds(30)))
        << "the chosen folder is cleaned";
    EXPECT_TRUE(fileExists(folder + "/beach.jpg"));
    // Progress windows opened by the clean are closed so that they do not carry over into the next
    // test.
    closeProgressWindows();
}

namespace
{
// The shown folder's rows of that name, top to bottom.
std::vector<QModelIndex> rowsNamed(QFileDialog &dialog, const QString &name)
{
    std::vector<QModelIndex> rows;
    QAbstractItemView *list = fileList(dialog);
    // Walks the direct children of the view's root index in column 0 and compares each row's
    // display text with name; an empty vector means no such row is listed yet.
    for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row) {
        const QModelIndex index = list->model()->index(row, 0, list->rootIndex());
        if (index.data().toString() == name)
            rows.push_back(index);
    }
    return rows;
}

// In the real dialog, from the folder given: the second row shown as "caf" and a U+FFFD (the
// Latin-1 folder, listed after the folder whose UTF-8 name looks the same), chosen by the button.
std::vector<FileDialogStep> chooseSecondCaf(const QString &folder, const std::string &screenshot)
{
    // Both folders are displayed under this same name, so the rows are told apart by their
    // position, not by their text.
    const QString shown = QStringLiteral("caf\uFFFD");
    // Waiting for exactly two matches keeps back() from choosing while only one of the pair is
    // listed.
    return {
        {[](QFileDialog &) { return true; }, [folder](QFileDialog &dialog) { dialog.setDirectory(folder); }},
        {[shown](QFileDialog &dialog) { return rowsNamed(dialog, shown).size() == 2; },
         [shown](QFileDialog &dialog) { selectRow(dialog, rowsNamed(dialog, shown).back()); }},
        {[](QFileDialog &dialog) { return FileDialogOpenPanel::acceptButton(dialog)->isEnabled(); },
         [screenshot](QFileDialog &dialog) {
             EXPECT_FALSE(saveScreenshot(&dialog, screenshot).empty());
             QTest::mouseClick(FileDialogOpenPanel::acceptButton(dialog), Qt::LeftButton);
         }},
    };
}
}

TEST_F(MainWindowTest, AFolderWhoseNameIsNotUtf8IsCleanedAndAddedAsItselfFromTheRealFileDialog)
{
    // The Latin-1 name is not valid UTF-8, while the lookalike is valid UTF-8 that the dialog
    // displays the same way, so the two rows cannot be told apart on screen.
    const std::string latin1 = makeFolder("caf\xe9");
    const std::string lookalike = makeFolder("caf\xef\xbf\xbd");
    for (const std::string &folder : {latin1, lookalike})
        writeFile(folder + "/.DS_Store", "Bud1");
    FileDialogOpenPanel::install();
    const QString parent = QString::fromStdString(env->homeFile(""));

    PreferencesSupport::standardUserDefaults().setObject(Value(true), "HFSWarning");
    scriptFileDialog(chooseSecondCaf(parent, "add-folder-not-utf8-chosen"));
    // The add-folder button shows the same scripted panel; the stored record must keep the chosen
    // folder's original bytes, not its name as displayed.
    outlet<QAbstractButton>("addFolderButton")->click();
    std::vector<std::string> paths;
    for (const XFSDiskOrDirectory &record : XTWStore::shared().userSuppliedDisksOrDirectories())
        paths.push_back(record.path());
    EXPECT_EQ(paths, std::vector<std::string>{latin1}) << "the folder is added as itself";

    scriptFileDialog(chooseSecondCaf(parent, "clean-command-folder-not-utf8-chosen"));
    action("cleanUsingTarnwickItem")->trigger();
    EXPECT_TRUE(runEventLoopUntil([&] { return !fileExists(latin1 + "/.DS_Store"); }, std::chrono::seconds(30)))
        << "the chosen folder is cleaned";
    EXPECT_TRUE(fileExists(lookalike + "/.DS_Store")) << "the folder that only looks like it is left alone";
    closeProgressWindows();
    // Sets OpenPanel's presenter back to the fixture's panels, pairing with the install call at
    // the start of the test.
    OpenPanel::setPresenter(panels);
}

namespace
{
// Clicks the shown folder's row of that name, as the mouse does.
void clickRow(QFileDialog &dialog, const QString &name)
{
    QAbstractItemView *list = fileList(dialog);
    // Clicks the viewport at the centre of the row's visual rectangle, so the choice goes through
    // the view's own mouse handling.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(rowNamed(dialog, name)).center());
}

// Types the text into the name field, which the user has clicked into, key by key.
void typeName(QFileDialog &dialog, const QString &text)
{
    // The test waits until the dialog is active, so the key clicks that follow reach the name
    // field.
    dialog.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
    // MouseFocusReason makes the focus change look as if the user had clicked into the field.
    nameField(dialog)->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(nameField(dialog), text);
}

// The panel shown in the folder: its row "link" clicked, then chosen by the button.
std::vector<FileDialogStep> clickLinkAndChoose(const QString &folder, const std::string &screenshot)
{
    return {
        {[](QFileDialog &) { return true; }, [folder](QFileDialog &dialog) { dialog.setDirectory(folder); }},
        {[](QFileDialog &dialog) { return rowNamed(dialog, "link").isValid(); },
         [](QFileDialog &dialog) { clickRow(dialog, "link"); }},
        {[](QFileDialog &dialog) {
             // Waits until the click has put "link" in the name field and enabled the button, so
             // Choose is pressed for the row just clicked.
             return nameField(dialog)->text() == QLatin1String("link")
                    && FileDialogOpenPanel::acceptButton(dialog)->isEnabled();
         },
         [screenshot](QFileDialog &dialog) {
             EXPECT_FALSE(saveScreenshot(&dialog, screenshot).empty());
             QTest::mouseClick(FileDialogOpenPanel::acceptButton(dialog), Qt::LeftButton);
         }},
    };
}

// The panel shown in the folder, once its row of that name is listed: the text typed, then
// confirmed by Enter or by the button.
std::vector<FileDialogStep> typeAndConfirm(const QString &folder, const QString &listed, const QString &text,
                                           bool byEnter, const std::string &screenshot)
{
    // The listed row is awaited only to know that the folder's listing has loaded; the typed text
    // can differ from it, as with "~/link" typed while "link" is listed.
    return {
        {[](QFileDialog &) { return true; }, [folder](QFileDialog &dialog) { dialog.setDirectory(folder); }},
        {[listed](QFileDialog &dialog) { return rowNamed(dialog, listed).isValid(); },
         [text](QFileDialog &dialog) { typeName(dialog, text); }},
        {[](QFileDialog &dialog) { return FileDialogOpenPanel::acceptButton(dialog)->isEnabled(); },
         [byEnter, screenshot](QFileDialog &dialog) {
             EXPECT_FALSE(saveScreenshot(&dialog, screenshot).empty());
             // With byEnter, Return goes to the name field; otherwise the accept button is
             // clicked.
             if (byEnter)
                 QTest::keyClick(nameField(dialog), Qt::Key_Return);
             else
                 QTest::mouseClick(FileDialogOpenPanel::acceptButton(dialog), Qt::LeftButton);
         }},
    };
}
}

// Each of three roads to the link (clicked, typed as "~/link" with Enter, typed as a whole path
// with Choose) must reach the folder that the link leads to, first for the clean command and then
// for the attributes command.
TEST_F(MainWindowTest, TheCleanPanelsChooseAFolderReachedThroughALinkOrDotsClickedOrTypedAndCleanTheFolderItNames)
{
    // In the home: link leading to data/real; W/up leading to T/sub, beside W/victim and T/victim.
    const std::string real = makeFolder("data/real");
    const std::string home = env->homeFile("");
    // The links are relative: data/real resolves from the home, and ../T/sub resolves from inside
    // W, landing on the home's T/sub.
    std::filesystem::create_directory_symlink("data/real", env->homeFile("link"));
    for (const char *name : {"W/victim", "T/victim", "T/sub"})
        makeFolder(name);
    std::filesystem::create_directory_symlink("../T/sub", env->homeFile("W/up"));
    // HOME points at the test home for the rest of the test, so "~/link" typed into the panel
    // expands there.
    const EnvironmentOverride homeFolder("HOME", home);
    FileDialogOpenPanel::install();
    const QString homeShown = QString::fromStdString(home);

    // Puts a .DS_Store into each folder given, so that afterwards it shows which folders were
    // cleaned.
    const auto metadataIn = [&](const std::vector<std::string> &folders) {
        for (const std::string &folder : folders)
            writeFile(folder + "/.DS_Store", "Bud1");
    };
    // The command run with its panel scripted, until what it is to do is done.
    const auto run = [&](const char *command, std::vector<FileDialogStep> steps, const std::function<bool()> &done,
                         const std::string &road) {
        scriptFileDialog(std::move(steps));
        action(command)->trigger();
        EXPECT_TRUE(runEventLoopUntil(done, std::chrono::seconds(30))) << road;
        closeProgressWindows();
    };
    // The link clicked, typed from the home with Enter, and typed whole with the button.
    const auto throughTheLink = [&](const std::string &screenshots) {
        return std::vector<std::pair<std::string, std::vector<FileDialogStep>>>{
            {"clicked", clickLinkAndChoose(homeShown, screenshots + "-clicked")},
            {"typed, Enter", typeAndConfirm(homeShown, "link", "~/link", true, screenshots + "-typed")},
            {"typed, Choose", typeAndConfirm(homeShown, "link", QString::fromStdString(env->homeFile("link")), false,
                                             screenshots + "-typed-path")},
        };
    };

    // Before every road, metadata is put back into real and into the W and T folders, but the test
    // waits only for real's to go.
    for (auto &[road, steps] : throughTheLink("clean-panel-link")) {
        metadataIn({real, env->homeFile("W"), env->homeFile("W/victim"), env->homeFile("T/victim")});
        run("cleanUsingTarnwickItem", std::move(steps), [&] { return !fileExists(real + "/.DS_Store"); },
            road + ": the folder the link leads to is cleaned");
    }
    // After all three roads, real is the only record, and it appears once: neither the link's own
    // path nor a second entry for the same folder shows up.
    std::vector<std::string> recorded;
    for (const XFSDiskOrDirectory &record : XTWStore::shared().userSuppliedDisksOrDirectories())
        recorded.push_back(record.path());
    EXPECT_EQ(recorded, std::vector<std::string>{real}) << "the folder is kept clean as itself";

    // ".." goes up from where the link led, as on the command line; nothing else is chosen on the way.
    metadataIn({env->homeFile("W"), env->homeFile("W/victim"), env->homeFile("T/victim")});
    // Typed in W, "up/../victim" follows up to T/sub, then ".." climbs to T and victim names
    // T/victim; dropping "up/.." as plain text would give W/victim instead, which must keep its
    // .DS_Store.
    run("cleanUsingTarnwickItem",
        typeAndConfirm(QString::fromStdString(env->homeFile("W")), "up", "up/../victim", true, "clean-panel-dots-typed"),
        [&] { return !fileExists(env->homeFile("T/victim/.DS_Store")); }, "typed with \"..\"");
    EXPECT_TRUE(fileExists(env->homeFile("W/victim/.DS_Store")));
    EXPECT_TRUE(fileExists(env->homeFile("W/.DS_Store"))) << "the folder shown is not chosen with it";

    // Clean Attributes...: the attributes of the items of the folder the link leads to go.
    const std::string photo = real + "/photo.jpg";
    // The alternate command is checked the same three ways; before each road photo.jpg gets one
    // extended attribute, and success is listxattr reporting a zero-length name list.
    for (auto &[road, steps] : throughTheLink("clean-attributes-panel-link")) {
        writeFile(photo, "mine");
        // A one-byte value under a user. name; setxattr returns 0 on success, so any failure here
        // stops the test.
        ASSERT_EQ(setxattr(photo.c_str(), "user.com.apple.lastuseddate#PS", "x", 1, 0), 0);
        run("cleanUsingTarnwickAlternateItem", std::move(steps),
            [&] { return listxattr(photo.c_str(), nullptr, 0) == 0; },
            road + ": the attributes in the folder the link leads to are removed");
    }
    // The attributes go, but the file's content stays as written.
    EXPECT_EQ(readFile(photo), "mine");
    OpenPanel::setPresenter(panels);
}
