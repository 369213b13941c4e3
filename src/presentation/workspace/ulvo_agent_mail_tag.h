#pragma once

#include "domain/workspace/workspace_models.h"

#include <QWidget>

namespace morvex {

class AppLocalizations;

// What the agent did, as the tag reads it (before upper-casing).
QString agentMailTagLabel(AgentMailAction action, const AppLocalizations &texts);

// The upper-case pill over an agent-mail item: red for a forward, accent for the rest.
class UlvoAgentMailTag : public QWidget {
    Q_OBJECT
public:
    explicit UlvoAgentMailTag(AgentMailAction action, QWidget *parent = nullptr);

    AgentMailAction action() const { return action_; }
    // The label as drawn (upper-cased).
    QString text() const;
    QColor fillColor() const;
    QColor textColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    AgentMailAction action_;
};

} // namespace morvex
