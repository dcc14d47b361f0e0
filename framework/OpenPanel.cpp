/*
 * Runs a modal open panel through one process-wide presenter, which a mutex guards, and decides
 * which URLs the panel enables or accepts. A URL passes on file type first, then on the optional
 * delegate. runModal keeps chosen URLs only for an OK answer given with no quit requested.
 */
#include "OpenPanel.h"

#include <QString>

#include <algorithm>
#include <mutex>

#include "PhysicalPath.h"
#include "QuitRequest.h"
#include "SystemLog.h"

namespace
{
std::mutex presenterMutex;

std::shared_ptr<OpenPanelPresenter> &registeredPresenter()
{
    static std::shared_ptr<OpenPanelPresenter> presenter;
    return presenter;
}
}

OpenPanelDelegate::~OpenPanelDelegate() = default;
OpenPanelPresenter::~OpenPanelPresenter() = default;

bool OpenPanel::hasAllowedFileType(const URL &url) const
{
    // An empty type list allows every URL; a folder passes whatever the types.
    if (m_allowedFileTypes.empty() || leadsToFolder(url.path()))
        return true;
    const QString name = QString::fromStdString(url.lastPathComponent());
    return std::any_of(m_allowedFileTypes.begin(), m_allowedFileTypes.end(), [&name](const std::string &type) {
        // The dot is required and case is ignored: type "zip" matches "A.ZIP" but not "zip".
        return name.endsWith(QLatin1Char('.') + QString::fromStdString(type), Qt::CaseInsensitive);
    });
}

bool OpenPanel::shouldEnableURL(const URL &url) const
{
    return hasAllowedFileType(url) && (!m_delegate || m_delegate->panelShouldEnableURL(url));
}

bool OpenPanel::validateURL(const URL &url) const
{
    return hasAllowedFileType(url) && (!m_delegate || m_delegate->panelValidateURL(url, nullptr));
}

std::int64_t OpenPanel::runModal()
{
    m_URLs.clear();
    // While Tarnwick ends no panel opens, and what one that was open had chosen is not used.
    if (QuitRequest::isRequested())
        return cancelResponse;
    // The held copy keeps the presenter alive even if setPresenter replaces it during present.
    const std::shared_ptr<OpenPanelPresenter> shower = presenter();
    if (!shower) {
        SystemLog::write("An open panel (\"" + m_title + "\") was asked for, but none can be shown.");
        return cancelResponse;
    }
    const std::int64_t response = shower->present(*this);
    if (response == OKResponse && !QuitRequest::isRequested())
        return response;
    m_URLs.clear();
    // A quit turns any answer into cancel.
    return QuitRequest::isRequested() ? cancelResponse : response;
}

void OpenPanel::setPresenter(std::shared_ptr<OpenPanelPresenter> presenter)
{
    std::lock_guard lock(presenterMutex);
    registeredPresenter() = std::move(presenter);
}

std::shared_ptr<OpenPanelPresenter> OpenPanel::presenter()
{
    std::lock_guard lock(presenterMutex);
    return registeredPresenter();
}
