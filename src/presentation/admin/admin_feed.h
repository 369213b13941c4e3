#pragma once

#include <QObject>
#include <QSet>
#include <QString>

namespace morvex {

// What the main window hands the accounts page while it lives: the JIDs it sees online and the
// invite requests of the command palette. The window counts requests served beside requests
// made, so that a request is served once: a page created later by ordinary navigation finds
// nothing left to serve and mints no unrequested invite link.
class UlvoAdminFeed : public QObject {
    Q_OBJECT
public:
    explicit UlvoAdminFeed(QObject *parent = nullptr) : QObject(parent) { }

    QSet<QString> onlineJids() const { return onlineJids_; }
    // Publishes a new set; the same set again changes nothing.
    void setOnlineJids(const QSet<QString> &jids)
    {
        if (jids == onlineJids_)
            return;
        onlineJids_ = jids;
        emit onlineJidsChanged();
    }

    int inviteRequests() const { return made_; }
    int invitesServed() const { return served_; }
    // The palette's invite command; never lowered.
    void requestInvite()
    {
        ++made_;
        emit inviteRequested();
    }
    // True once for every pending request (all pending requests count as one invite).
    bool takeInviteRequest()
    {
        if (served_ >= made_)
            return false;
        served_ = made_;
        return true;
    }

signals:
    void onlineJidsChanged();
    void inviteRequested();

private:
    QSet<QString> onlineJids_;
    int made_ = 0;
    int served_ = 0;
};

} // namespace morvex
