#pragma once

// Metatypes of the program's own types that the data tables of several tests use: declared once
// here, because the tests of a joined program are compiled several to a translation unit.

#include "presentation/chat_bloc/chat_state.h"
#include "presentation/shell/shell_layout.h"
#include "presentation/widgets/ulvo_shell_view.h"
#include "presentation/workspace/ulvo_workspace_detail.h"

#include <QMetaType>

Q_DECLARE_METATYPE(morvex::MessagePtr)
Q_DECLARE_METATYPE(morvex::ShellComposition)
Q_DECLARE_METATYPE(morvex::UlvoShellView)
Q_DECLARE_METATYPE(morvex::WorkspaceHeaderVariant)
