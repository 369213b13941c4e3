#pragma once

#include "domain/workspace/workspace_models.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace morvex {

class UlvoGlossyButton;

// A contact's card in the detail pane: initials, name, address, role and note, and "Message",
// which opens a chat with the contact.
class UlvoContactDetail : public QWidget {
    Q_OBJECT
public:
    UlvoContactDetail(std::shared_ptr<const ContactItem> item, std::function<void()> onMessage,
                      QWidget *parent = nullptr);

    const std::shared_ptr<const ContactItem> &item() const { return item_; }
    UlvoGlossyButton *messageButton() const { return message_; }
    QString initial() const;
    // The lines under the name, in order (address, role, note).
    QStringList detailLines() const { return lines_; }

private:
    std::shared_ptr<const ContactItem> item_;
    UlvoGlossyButton *message_;
    QStringList lines_;
};

} // namespace morvex
