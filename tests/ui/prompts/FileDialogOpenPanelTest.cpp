/*
 * Drives a real QFileDialog through the open panel's Qt presenter and checks what the panel holds
 * afterward. Each test builds an OpenPanel with the options a command would set, then registers a
 * script with scriptFileDialog. A script is a list of steps, each pairing a condition on the shown
 * dialog with an action that runs once the condition holds. The test then presents the panel,
 * either directly through FileDialogOpenPanel::present or through OpenPanel::runModal after
 * install, and compares the response and the chosen URLs. Several cases cover names that are not
 * UTF-8: Qt shows these with a replacement character, but the panel must return their own bytes.
 */
#include "FileDialogOpenPanel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

#include "FileDialogScript.h"
#include "Screenshot.h"
#include "SelectStartupDisk.h"
#include "TestSupport.h"

namespace
{
// Acts on the file dialog once it shows; the dialog stays open until an action closes it.
void whenTheDialogShows(std::function<void(QFileDialog &)> act)
{
    // The condition always holds, so this one-step script acts at the first check after the dialog
    // shows.
    scriptFileDialog({{[](QFileDialog &) { return true; }, std::move(act)}});
}

// The delegate is passed by address, so each caller declares it as a local before the panel and
// keeps it alive while the panel is presented.
OpenPanel startupDiskPanel(SelectStartupDisk &delegate)
{
    OpenPanel panel;
    panel.setDelegate(&delegate);
    panel.setCanChooseDirectories(true);
    panel.setCanChooseFiles(false);
    panel.setDirectoryURL(URL::fileURLWithPath(QDir::homePath().toStdString()));
    panel.setPrompt("Choose");
    panel.setTitle("Choose your startup disk.");
    return panel;
}
}

// The home folder the panel starts in is not one the delegate accepts, so the first accept must
// leave the dialog open and only the second accept, on "/", may end it.
TEST(FileDialogOpenPanelTest, OnlyWhatTheDelegateValidatesCanBeConfirmed)
{
    SelectStartupDisk delegate;
    OpenPanel panel = startupDiskPanel(delegate);
    bool stayedOpenOnHome = false;
    whenTheDialogShows([&stayedOpenOnHome](QFileDialog &dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Choose your startup disk.");
        EXPECT_EQ(dialog.labelText(QFileDialog::Accept), "Choose");
        EXPECT_EQ(dialog.fileMode(), QFileDialog::Directory);
        // The filesystem root must be reachable from the sidebar.
        EXPECT_TRUE(dialog.sidebarUrls().contains(QUrl::fromLocalFile("/")));
        static_cast<QDialog &>(dialog).accept(); // the home folder it starts in
        // Read right after the first accept: if the dialog is still visible, the refused folder
        // did not end it.
        stayedOpenOnHome = dialog.isVisible();
        dialog.setDirectory("/");
        // "/" passes the delegate, so this accept closes the dialog with OK.
        static_cast<QDialog &>(dialog).accept();
    });
    FileDialogOpenPanel presenter;
    // present returns only after the dialog has closed, so the flag and URLs are read from their
    // final state.
    ASSERT_EQ(presenter.present(panel), OpenPanel::OKResponse);
    EXPECT_TRUE(stayedOpenOnHome) << "the home folder cannot be confirmed";
    ASSERT_EQ(panel.URLs().size(), 1u);
    EXPECT_EQ(panel.URLs().front().path(), "/");
}

// Goes through the global route instead: install registers the presenter, and runModal reaches the
// dialog through it.
TEST(FileDialogOpenPanelTest, ClosingTheDialogCancels)
{
    SelectStartupDisk delegate;
    OpenPanel panel = startupDiskPanel(delegate);
    whenTheDialogShows([](QFileDialog &dialog) { dialog.reject(); });
    FileDialogOpenPanel::install();
    // reject gives cancelResponse and leaves the URL list empty.
    EXPECT_EQ(panel.runModal(), OpenPanel::cancelResponse);
    EXPECT_TRUE(panel.URLs().empty());
    // Clears the installed presenter so later tests in the same process do not inherit it.
    OpenPanel::setPresenter(nullptr);
}

TEST(FileDialogOpenPanelTest, SeveralFoldersOrFilesCanBeChosenWhenThePanelAllowsIt)
{
    TemporaryDirectory home;
    for (const char *name : {"one", "two"})
        QDir().mkpath(QString::fromStdString(home.file(name)));
    OpenPanel folders;
    folders.setCanChooseDirectories(true);
    folders.setCanChooseFiles(false);
    folders.setAllowsMultipleSelection(true);
    folders.setDirectoryURL(URL::fileURLWithPath(home.path()));
    // The folder's listing arrives in the background; both rows are selected once it has.
    scriptFileDialog({{[](QFileDialog &dialog) { return listedNames(dialog).size() >= 2; },
                       [](QFileDialog &dialog) {
                           // "listView" is the object name of the list inside Qt's own dialog.
                           // ExtendedSelection shows that the panel's multiple-selection setting
                           // reached that list.
                           auto *list = dialog.findChild<QAbstractItemView *>(QStringLiteral("listView"));
                           EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
                           // Rows 0 and 1 are taken beneath the list's root index, which is the
                           // shown folder. The condition guarantees at least two rows exist.
                           for (int row = 0; row < 2; ++row)
                               list->selectionModel()->select(list->model()->index(row, 0, list->rootIndex()),
                                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
                           static_cast<QDialog &>(dialog).accept();
                       }}});
    FileDialogOpenPanel presenter;
    ASSERT_EQ(presenter.present(folders), OpenPanel::OKResponse);
    std::vector<std::string> chosen;
    for (const URL &url : folders.URLs())
        chosen.push_back(url.path());
    // The order of the URLs is not fixed by this test, so both lists are compared sorted: "one"
    // before "two".
    std::sort(chosen.begin(), chosen.end());
    EXPECT_EQ(chosen, (std::vector<std::string>{home.file("one"), home.file("two")}));

    // A panel with default options and multiple selection allowed must open in ExistingFiles mode.
    // The same presenter is reused to show it can present again.
    OpenPanel files;
    files.setAllowsMultipleSelection(true);
    whenTheDialogShows([](QFileDialog &dialog) {
        EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFiles);
        dialog.reject();
    });
    EXPECT_EQ(presenter.present(files), OpenPanel::cancelResponse);
}

namespace
{
// The clean command's panel: folders and the archive kinds it cleans.
OpenPanel foldersAndArchivesPanel(const std::string &folder)
{
    OpenPanel panel;
    panel.setCanChooseDirectories(true);
    panel.setCanChooseFiles(true);
    panel.setAllowedFileTypes({"zip", "tgz", "gz"});
    panel.setDirectoryURL(URL::fileURLWithPath(folder));
    panel.setPrompt("Choose");
    panel.setTitle("Pick a disk, folder or archive to clean...");
    return panel;
}
}

TEST(FileDialogOpenPanelTest, ASelectedFolderIsChosenByTheButtonAndTheFilterShowsWhatCanBeChosen)
{
    TemporaryDirectory home;
    QDir().mkpath(QString::fromStdString(home.file("Photos")));
    // BACKUP.TGZ is upper case, and the expectation below requires it to be listed, so type
    // matching ignores case. notes.txt must be hidden.
    for (const char *name : {"photos.zip", "BACKUP.TGZ", "notes.txt"})
        writeFile(home.file(name), "data");
    OpenPanel panel = foldersAndArchivesPanel(home.path());
    scriptFileDialog({
        {[](QFileDialog &dialog) { return rowNamed(dialog, "Photos").isValid() && listedNames(dialog).size() >= 3; },
         [](QFileDialog &dialog) {
             // A single filter joins folders and the allowed kinds, which were given without dots,
             // into one label and pattern list.
             EXPECT_EQ(dialog.nameFilters(), QStringList{"Folders and .zip, .tgz, .gz files (*.zip *.tgz *.gz)"});
             std::vector<std::string> names = listedNames(dialog);
             std::sort(names.begin(), names.end());
             EXPECT_EQ(names, (std::vector<std::string>{"BACKUP.TGZ", "Photos", "photos.zip"}))
                 << "the other files are not shown";
             // Selecting the folder fills the name field; the next step waits on that field before
             // it touches the button.
             selectRow(dialog, rowNamed(dialog, "Photos"));
         }},
        {[](QFileDialog &dialog) { return nameField(dialog)->text() == QLatin1String("Photos"); },
         [](QFileDialog &dialog) {
             // acceptButton is the presenter's own lookup of the dialog's confirming button. The
             // null check guards the calls that follow.
             QPushButton *choose = FileDialogOpenPanel::acceptButton(dialog);
             ASSERT_NE(choose, nullptr);
             EXPECT_EQ(choose->text(), "Choose") << "the button chooses the folder; it does not open it";
             EXPECT_TRUE(choose->isEnabled());
             // A non-empty result from saveScreenshot counts as success here.
             EXPECT_FALSE(saveScreenshot(&dialog, "open-panel-folder-chosen").empty());
             // With a folder selected, this click must choose that folder rather than enter it, so
             // present ends with OK and the URL points at Photos.
             QTest::mouseClick(choose, Qt::LeftButton);
         }},
    });
    FileDialogOpenPanel presenter;
    ASSERT_EQ(presenter.present(panel), OpenPanel::OKResponse);
    ASSERT_EQ(panel.URLs().size(), 1u);
    EXPECT_EQ(panel.URLs().front().path(), home.file("Photos"));
}

TEST(FileDialogOpenPanelTest, EnterOnATypedFolderChoosesItAndADoubleClickStillEntersAFolder)
{
    TemporaryDirectory home;
    QDir().mkpath(QString::fromStdString(home.file("Music/Albums")));
    QDir().mkpath(QString::fromStdString(home.file("Elsewhere/Stick")));
    writeFile(home.file("Music/mix.zip"), "data");
    writeFile(home.file("notes.txt"), "data");
    OpenPanel panel = foldersAndArchivesPanel(home.path());
    std::string enteredFolder;
    bool stayedOpenOnAText = false;
    // The first step runs in the home folder and the second only once mix.zip is listed. Because
    // mix.zip lives only in Music, the second step also confirms that the double click entered
    // Music.
    scriptFileDialog({
        {[](QFileDialog &dialog) { return rowNamed(dialog, "Music").isValid(); },
         [](QFileDialog &dialog) {
             doubleClick(*fileList(dialog), rowNamed(dialog, "Music"));
         }},
        {[](QFileDialog &dialog) { return rowNamed(dialog, "mix.zip").isValid(); },
         [&](QFileDialog &dialog) {
             // Recorded so the test body can check, after present returns, where the double click
             // led.
             enteredFolder = dialog.directory().absolutePath().toStdString();
             // A file of another kind, typed, cannot be confirmed.
             nameField(dialog)->setText(QString::fromStdString(home.file("notes.txt")));
             // Return on a typed path of a kind the panel does not take must leave the dialog
             // open.
             QTest::keyClick(nameField(dialog), Qt::Key_Return);
             stayedOpenOnAText = dialog.isVisible();
             nameField(dialog)->setText(QString::fromStdString(home.file("Elsewhere/Stick")));
             // Lets the dialog react to the new text before the button label is read.
             QApplication::processEvents();
             EXPECT_EQ(FileDialogOpenPanel::acceptButton(dialog)->text(), "Choose");
             // Return on a typed folder chooses it and ends the dialog, even though the folder
             // lies outside the shown one.
             QTest::keyClick(nameField(dialog), Qt::Key_Return);
         }},
    });
    FileDialogOpenPanel presenter;
    ASSERT_EQ(presenter.present(panel), OpenPanel::OKResponse);
    EXPECT_EQ(enteredFolder, home.file("Music")) << "a double click enters the folder";
    EXPECT_TRUE(stayedOpenOnAText);
    ASSERT_EQ(panel.URLs().size(), 1u);
    EXPECT_EQ(panel.URLs().front().path(), home.file("Elsewhere/Stick"));
}

TEST(FileDialogOpenPanelTest, APanelForFilesAndFoldersShowsEveryFileAndStillTakesFiles)
{
    TemporaryDirectory home;
    QDir().mkpath(QString::fromStdString(home.file("Folder")));
    writeFile(home.file("notes.txt"), "data");
    OpenPanel panel;
    panel.setCanChooseDirectories(true);
    panel.setCanChooseFiles(true);
    panel.setDirectoryURL(URL::fileURLWithPath(home.path()));
    panel.setPrompt("Choose");
    scriptFileDialog({
        {[](QFileDialog &dialog) { return rowNamed(dialog, "notes.txt").isValid(); },
         [](QFileDialog &dialog) {
             // With no allowed types set, the single filter matches everything, so plain files
             // show beside folders and can be chosen.
             EXPECT_EQ(dialog.nameFilters(), QStringList{"Files and folders (*)"});
             selectRow(dialog, rowNamed(dialog, "notes.txt"));
         }},
        {[](QFileDialog &dialog) { return nameField(dialog)->text() == QLatin1String("notes.txt"); },
         [](QFileDialog &dialog) { QTest::mouseClick(FileDialogOpenPanel::acceptButton(dialog), Qt::LeftButton); }},
    });
    FileDialogOpenPanel presenter;
    ASSERT_EQ(presenter.present(panel), OpenPanel::OKResponse);
    ASSERT_EQ(panel.URLs().size(), 1u);
    EXPECT_EQ(panel.URLs().front().path(), home.file("notes.txt"));
}

namespace
{
// The shown folder's rows of that name, top to bottom.
std::vector<QModelIndex> rowsNamed(QFileDialog &dialog, const QString &name)
{
    // Where rowNamed yields one row, this collects every row whose shown text is exactly the name,
    // in list order. That lets two folders that display the same text be told apart.
    std::vector<QModelIndex> rows;
    QAbstractItemView *list = fileList(dialog);
    const QAbstractItemModel *model = list->model();
    // Only the direct children of the shown folder are scanned. An empty folder yields an empty
    // vector.
    for (int row = 0; row < model->rowCount(list->rootIndex()); ++row) {
        const QModelIndex index = model->index(row, 0, list->rootIndex());
        if (index.data().toString() == name)
            rows.push_back(index);
    }
    return rows;
}

// What Qt shows for a name with one stray byte after "caf".
const QString shownCaf = QStringLiteral("caf\uFFFD");

// A folders-only panel with no delegate, so any listed folder can be confirmed.
OpenPanel foldersPanel(const std::string &folder)
{
    OpenPanel panel;
    panel.setCanChooseDirectories(true);
    panel.setCanChooseFiles(false);
    panel.setDirectoryURL(URL::fileURLWithPath(folder));
    panel.setPrompt("Choose");
    panel.setTitle("Pick a disk or folder");
    return panel;
}
}

TEST(FileDialogOpenPanelTest, AFolderWhoseNameIsNotUtf8IsListedAndChosenAsItsOwnBytes)
{
    // Named in Latin-1 (an old FAT disk, a share written in another encoding), beside a folder
    // whose UTF-8 name is what the first one shows as.
    TemporaryDirectory home;
    // latin1 ends in a lone 0xE9 byte, which is not valid UTF-8. lookalike ends in the UTF-8 bytes
    // of U+FFFD, the character Qt shows in its place. Both rows therefore display as shownCaf.
    const std::string latin1 = home.file("caf\xe9");
    const std::string lookalike = home.file("caf\xef\xbf\xbd");
    for (const std::string &folder : {latin1, lookalike, home.file("Photos")})
        std::filesystem::create_directory(folder);
    // A file whose name is not UTF-8 must stay out of a folders-only listing.
    writeFile(home.file("menu\xe9.txt"), "a file, which this panel does not take");
    std::string enteredAfterDoubleClick;
    OpenPanel panel = foldersPanel(home.path());
    scriptFileDialog({
        {[](QFileDialog &dialog) { return rowsNamed(dialog, shownCaf).size() == 2 && rowNamed(dialog, "Photos").isValid(); },
         [&](QFileDialog &dialog) {
             EXPECT_EQ(listedNames(dialog).size(), 3u) << "the file is not listed for a panel of folders";
             // The second of the two rows is the Latin-1 folder, listed after what Qt lists.
             const QModelIndex row = rowsNamed(dialog, shownCaf).back();
             selectRow(dialog, row);
             // It cannot be entered: a double click leaves the dialog where it is.
             doubleClick(*fileList(dialog), row);
             // Expected to still be the home folder after the double click.
             enteredAfterDoubleClick = dialog.directory().absolutePath().toStdString();
         }},
        {[](QFileDialog &dialog) {
             // The step waits until the selection has reached both the name field and the button.
             return nameField(dialog)->text() == shownCaf && FileDialogOpenPanel::acceptButton(dialog)->isEnabled();
         },
         [](QFileDialog &dialog) {
             // A re-sort moves the listed rows; the selection stays on the same folder.
             if (auto *tree = dialog.findChild<QTreeView *>(QStringLiteral("treeView")))
                 tree->sortByColumn(0, Qt::DescendingOrder);
             EXPECT_FALSE(saveScreenshot(&dialog, "open-panel-folder-not-utf8-selected").empty());
             // Must return the folder's own bytes, not the bytes of the row now shown at that
             // position after the re-sort.
             QTest::mouseClick(FileDialogOpenPanel::acceptButton(dialog), Qt::LeftButton);
         }},
    });
    FileDialogOpenPanel presenter;
    ASSERT_EQ(presenter.present(panel), OpenPanel::OKResponse);
    EXPECT_EQ(enteredAfterDoubleClick, home.path());
    ASSERT_EQ(panel.URLs().size(), 1u);
    EXPECT_EQ(panel.URLs().front().path(), latin1) << "its bytes, not the look-alike's";

    // The look-alike, a name Qt lists, is chosen as itself; Enter on the Latin-1 row chooses it too.
    scriptFileDialog({
        {[](QFileDialog &dialog) { return rowsNamed(dialog, shownCaf).size() == 2; },
         [](QFileDialog &dialog) { selectRow(dialog, rowsNamed(dialog, shownCaf).front()); }},
        {[](QFileDialog &dialog) { return nameField(dialog)->text() == shownCaf; },
         [](QFileDialog &dialog) { QTest::mouseClick(FileDialogOpenPanel::acceptButton(dialog), Qt::LeftButton); }},
    });
    // Presenting the same panel again replaces its URLs with the new choice, so the list holds one
    // entry, not two.
    ASSERT_EQ(presenter.present(panel), OpenPanel::OKResponse);
    ASSERT_EQ(panel.URLs().size(), 1u);
    EXPECT_EQ(panel.URLs().front().path(), lookalike);

    // A single step is enough, since Return on the list with the Latin-1 row selected closes the
    // dialog by itself.
    scriptFileDialog({
        {[](QFileDialog &dialog) { return rowsNamed(dialog, shownCaf).size() == 2; },
         [](QFileDialog &dialog) {
             selectRow(dialog, rowsNamed(dialog, shownCaf).back());
             QTest::keyClick(fileList(dialog), Qt::Key_Return);
         }},
    });
    ASSERT_EQ(presenter.present(panel), OpenPanel::OKResponse);
    ASSERT_EQ(panel.URLs().size(), 1u);
    EXPECT_EQ(panel.URLs().front().path(), latin1);
}

TEST(FileDialogOpenPanelTest, WhereFilesCanBeChosenAnArchiveWhoseNameIsNotUtf8IsListedButNoOtherFile)
{
    TemporaryDirectory home;
    // The zip name ends with 0xE9 before the extension. The panel must list it by its extension
    // despite the undecodable byte.
    writeFile(home.file("caf\xe9.zip"), "PK");
    writeFile(home.file("caf\xe9.txt"), "text");
    std::filesystem::create_directory(home.file("Plain"));
    OpenPanel panel = foldersAndArchivesPanel(home.path());
    scriptFileDialog({
        {[](QFileDialog &dialog) {
             // The step waits for both the plain folder and the zip, shown with the replacement
             // character.
             return rowNamed(dialog, "Plain").isValid() && rowNamed(dialog, QStringLiteral("caf\uFFFD.zip")).isValid();
         },
         [](QFileDialog &dialog) {
             // Two rows, Plain and the zip: the .txt is hidden because it is of no allowed kind,
             // not because of its name.
             EXPECT_EQ(listedNames(dialog).size(), 2u) << "the text file is of no kind the panel takes";
             selectRow(dialog, rowNamed(dialog, QStringLiteral("caf\uFFFD.zip")));
         }},
        {[](QFileDialog &dialog) {
             return nameField(dialog)->text() == QStringLiteral("caf\uFFFD.zip")
                    && FileDialogOpenPanel::acceptButton(dialog)->isEnabled();
         },
         [](QFileDialog &dialog) { QTest::mouseClick(FileDialogOpenPanel::acceptButton(dialog), Qt::LeftButton); }},
    });
    FileDialogOpenPanel presenter;
    ASSERT_EQ(presenter.present(panel), OpenPanel::OKResponse);
    ASSERT_EQ(panel.URLs().size(), 1u);
    // Confirming the shown name yields the file's original bytes.
    EXPECT_EQ(panel.URLs().front().path(), home.file("caf\xe9.zip"));

    // A panel for documents only lists every such file, but no such folder: it could be neither
    // entered nor chosen.
    std::filesystem::create_directory(home.file("Alb\xfcm"));
    OpenPanel documents;
    documents.setAllowsMultipleSelection(true);
    documents.setDirectoryURL(URL::fileURLWithPath(home.path()));
    scriptFileDialog({
        {[](QFileDialog &dialog) { return rowNamed(dialog, QStringLiteral("caf\uFFFD.txt")).isValid(); },
         [](QFileDialog &dialog) {
             std::vector<std::string> names = listedNames(dialog);
             std::sort(names.begin(), names.end());
             // listedNames returns UTF-8 strings, so the replacement character appears as its
             // three UTF-8 bytes. The non-UTF-8 folder is absent, while Plain is still listed.
             EXPECT_EQ(names, (std::vector<std::string>{"Plain", "caf\xef\xbf\xbd.txt", "caf\xef\xbf\xbd.zip"}));
             selectRow(dialog, rowNamed(dialog, QStringLiteral("caf\uFFFD.txt")));
         }},
        {[](QFileDialog &dialog) { return FileDialogOpenPanel::acceptButton(dialog)->isEnabled(); },
         [](QFileDialog &dialog) { QTest::mouseClick(FileDialogOpenPanel::acceptButton(dialog), Qt::LeftButton); }},
    });
    ASSERT_EQ(presenter.present(documents), OpenPanel::OKResponse);
    ASSERT_EQ(documents.URLs().size(), 1u);
    // The chosen URL carries the original 0xE9 byte, not the displayed replacement.
    EXPECT_EQ(documents.URLs().front().path(), home.file("caf\xe9.txt"));
}
