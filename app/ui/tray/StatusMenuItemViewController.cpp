/*
 * Builds and fills one status-menu row for a mounted volume: its icon, its name with the count of
 * items cleaned, the last-clean text and a Clean button. view() builds the widgets once from the
 * generated form. setupWithDetailsForPath fills them from the statistics in m_details and records
 * which disk sits at the path, and cleanNowAction later checks that the same disk is still there
 * before starting a clean. The event filter swallows clicks on the row outside the button.
 */
#include "StatusMenuItemViewController.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QWidget>

#include "ui_StatusMenuView.h"
#include "Beep.h"
#include "Core.h"
#include "DateFormatter.h"
#include "GCDAdditions.h"
#include "HDIconCacheController.h"
#include "LocalizedString.h"
#include "Logger.h"
#include "MountAnswers.h"
#include "StatisticsManager.h"
#include "TWVolumeInfo.h"
#include "VolumeMetaDataStatistics.h"
#include "XEngine.h"

namespace
{
constexpr int iconSide = 32;
}

std::optional<StatusMenuItemViewController::MountedVolume>
StatusMenuItemViewController::MountedVolume::at(const URL &volumeURL)
{
    // The disk found at the path is kept, so a later check can tell when a different disk is
    // mounted at the same place.
    const std::optional<Core::MountedDisk> disk = Core::mountedDiskAt(volumeURL.path());
    if (!disk)
        return std::nullopt;
    return MountedVolume{volumeURL, volumeURL.displayName(), *disk};
}

bool StatusMenuItemViewController::MountedVolume::isStillMounted() const
{
    // Compared with the disk recorded when the row was filled: a path with nothing mounted, or
    // another disk now mounted there, both give false.
    return Core::mountedDiskAt(url.path()) == disk;
}

StatusMenuItemViewController::StatusMenuItemViewController() = default;

StatusMenuItemViewController::~StatusMenuItemViewController() = default;

QWidget *StatusMenuItemViewController::view()
{
    // Built once; later calls return the same widget, and the label and button pointers set below
    // stay valid with it.
    if (m_view)
        return m_view;
    m_view = new QWidget;
    Ui::StatusMenuView statusMenuView;
    statusMenuView.setupUi(m_view);
    m_icon = statusMenuView.icon;
    m_volumeName = statusMenuView.volumeName;
    m_dsStoreAppleDoubleStatsText = statusMenuView.ds_storeAppleDoubleStatsText;
    m_lastCleanDate = statusMenuView.lastCleanDate;
    m_cleanButton = statusMenuView.cleanButton;
    m_lastCleanDate->hide();
    connect(m_cleanButton, &QPushButton::clicked, this, &StatusMenuItemViewController::cleanNowAction);
    m_view->installEventFilter(this);
    return m_view;
}

bool StatusMenuItemViewController::eventFilter(QObject *watched, QEvent *event)
{
    // The row's text is no command: only its "Clean" button cleans. A click the texts leave
    // unhandled ends here, never in the menu, which would close as if a command was chosen.
    if (watched == m_view) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            event->accept();
            return true;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void StatusMenuItemViewController::setupWithDetailsForPath(const URL &volumeURL)
{
    // Without statistics the row keeps whatever it showed before; otherwise view() makes sure the
    // widgets exist before they are set.
    if (!m_details)
        return;
    view();
    m_volume = MountedVolume::at(volumeURL);
    m_cleanButton->setText(QString::fromStdString(LSFK("Clean")));
    // A share whose server stopped answering is shown as such, and is neither waited for nor cleaned.
    const bool answers = MountAnswers::answers(volumeURL.path());
    m_cleanButton->setEnabled(answers);

    // Held as QPointer because the icon may arrive later, after the label is gone; a cached icon
    // arrives at once, inside this call.
    const QPointer<QLabel> iconLabel = m_icon;
    if (!answers) {
        iconLabel->setPixmap(iconLabel->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(iconSide, iconSide));
    } else {
        HDIconCacheController::shared().icon(volumeURL, [iconLabel](const QIcon &image) {
            if (!iconLabel)
                return;
            QPixmap pixmap = image.isNull() ? QPixmap() : image.pixmap(iconSide, iconSide);
            // An icon theme without a disk icon still leaves the row a disk to show.
            if (pixmap.isNull() && !image.isNull())
                pixmap = iconLabel->style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(iconSide, iconSide);
            // An icon that yields no pixmap clears the label instead of leaving the previous
            // picture.
            if (pixmap.isNull())
                iconLabel->clear();
            else
                iconLabel->setPixmap(pixmap);
        });
    }

    const QString displayName = QString::fromStdString(volumeURL.displayName());
    QString firstLine = displayName;
    const std::int64_t deleted = m_details->numberOfItemsDeleted();
    // Example: with 3 items deleted on a volume named Backup, the line reads "Backup: 3 items
    // cleaned."; with 0 it is just "Backup".
    if (deleted >= 1)
        firstLine += QStringLiteral(": ")
                     + QString::fromStdString(LSFK("%ld items cleaned.")).replace(QLatin1String("%ld"), QString::number(deleted));
    m_volumeName->setText(firstLine);
    // A volume that does not answer shows the message instead of the last-clean text, whose date
    // reading is skipped.
    m_dsStoreAppleDoubleStatsText->setText(answers ? lastCleanedText(*m_details, displayName, m_calendarClock)
                                                   : QString::fromStdString(LSFK("The disk does not answer.")));
}

QString StatusMenuItemViewController::lastCleanedText(const VolumeMetaDataStatistics &details,
                                                      const QString &volumeDisplayName, const CalendarClock &clock)
{
    const std::optional<Date> lastCleaned = details.lastCleaned();
    if (!lastCleaned)
        return QStringLiteral("The disk has not been cleaned.");

    QString text;
    const QString format = QCoreApplication::translate("MinorReleaseExtraStrings", "Last cleaned: \"%@\".");
    const QString folderName = QString::fromStdString(details.lastFolderCleanedName());
    // The folder is named only when it differs from the volume's own name, which the row already
    // shows.
    if (!folderName.isEmpty() && folderName != volumeDisplayName)
        text += QString(format).replace(QLatin1String("%@"), folderName) + QStringLiteral("  ");

    // Days and times in the zone in force now, which may not be the one Tarnwick started in.
    const std::string zone = clock.timeZone().id().toStdString();
    const QDate day = clock.inTimeZone(*lastCleaned).date();
    const QDate today = clock.today();
    // Example: a clean yesterday at 23:30 gives "Yesterday,  " and then the medium time with a
    // full stop; one three days back gives the medium date, " at ", and then the time. The
    // tomorrow case covers a clean dated after today in the current zone.
    if (day == today)
        text += QStringLiteral("Today,  ");
    else if (day == today.addDays(-1))
        text += QStringLiteral("Yesterday,  ");
    else if (day == today.addDays(1))
        text += QStringLiteral("Tomorrow,  ");
    else
        text += QString::fromStdString(DateFormatter(DateFormatter::Style::Medium, DateFormatter::Style::None, zone)
                                           .stringFromDate(*lastCleaned))
                + QStringLiteral(" at ");
    text += QString::fromStdString(DateFormatter(DateFormatter::Style::None, DateFormatter::Style::Medium, zone)
                                       .stringFromDate(*lastCleaned))
            + QStringLiteral(".");
    return text;
}

QString StatusMenuItemViewController::plainTitle() const
{
    // Empty until view() has built the labels.
    if (!m_volumeName || !m_dsStoreAppleDoubleStatsText)
        return {};
    return m_volumeName->text() + QLatin1Char('\n') + m_dsStoreAppleDoubleStatsText->text();
}

void StatusMenuItemViewController::cleanNowAction()
{
    if (!m_details)
        return;
    // The menu is hidden first, so it closes whether or not the clean goes ahead.
    if (m_ownerMenu)
        m_ownerMenu->hide();
    // A null m_volume means no disk was found at the path when the row was filled.
    if (!m_volume || !m_volume->isStillMounted()) {
        Beep::play();
        if (m_volume)
            Logger::shared().log("Not cleaned: " + m_volume->displayName + " (" + m_volume->url.path()
                                 + ") is no longer mounted there.");
        // The rows follow the volumes that are mounted now.
        StatisticsManager::shared().scheduleUpdate();
        return;
    }
    // Only the URL is captured, so the clean does not need this row to still exist when it runs.
    GCDAdditions::performBlockAfterTinyDelay(
        [volume = m_volume->url] { XEngine::cleanInResponseToUserRequest({volume}, std::nullopt); });
}
