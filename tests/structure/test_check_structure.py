#!/usr/bin/env python3
"""The structure check on small trees: it passes a clean one and names each offending pair."""

import os
import sys
import unittest

sys.dont_write_bytecode = True  # no cache folder in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_runner  # noqa: E402

check_structure = check_runner.load("check-structure.py")


def run_on(files):
    """files: {path: [included path, ...]}."""
    return check_runner.run_on(check_structure, {
        path: "".join(f'#include "{include}"\n' for include in includes) +
        "#include <QString>\n#include \"generated.moc\"\n"
        for path, includes in files.items()
    })


class CheckStructure(unittest.TestCase):
    def test_clean_tree_passes(self):
        code, out = run_on({
            "domain/a.h": [],
            "domain/a.cpp": ["domain/a.h"],
            "presentation/chat/pane.h": ["domain/a.h", "presentation/chat_bloc/bloc.h"],
            "presentation/chat/pane.cpp": ["presentation/chat/pane.h"],
            "presentation/chat_bloc/bloc.h": ["domain/a.h"],
            "presentation/shell/shell.cpp": ["presentation/chat/pane.h"],
            # a class and its private part may know each other
            "data/network/service.h": ["data/network/service_impl.h"],
            "data/network/service_impl.h": ["data/network/service.h"],
            "data/network/service.cpp": ["data/network/service_impl.h"],
        })
        self.assertEqual(code, 0, out)

    def test_circle_inside_a_folder_is_named(self):
        code, out = run_on({
            "data/network/service.h": ["data/network/part.h"],
            "data/network/part.cpp": ["data/network/service.h"],
            "data/network/part.h": [],
        })
        self.assertEqual(code, 1)
        self.assertIn("circle of files inside a folder: data/network/part, data/network/service",
                      out)
        self.assertIn("data/network/part.cpp -> data/network/service.h", out)

    def test_circle_of_files_beside_a_sub_folder_is_named_once(self):
        code, out = run_on({
            "data/network/service.h": ["data/network/part.h"],
            "data/network/part.cpp": ["data/network/service.h"],
            "data/network/part.h": ["data/network/stanzas/receipts.h"],
            "data/network/stanzas/receipts.h": [],
        })
        self.assertEqual(code, 1)
        self.assertIn("circle of files inside a folder: data/network/part, data/network/service",
                      out)
        self.assertNotIn("circle of folders", out)

    def test_a_known_circle_passes_and_a_gone_one_must_leave_the_list(self):
        # A listed circle of the test's own, whatever the real list still holds.
        known = check_structure.KNOWN_FOLDER_CIRCLES
        saved = list(known)
        known[:] = [["xmpp/client", "xmpp/client_detail"]]
        try:
            code, out = run_on({
                "xmpp/client.h": ["xmpp/client_detail.h"],
                "xmpp/client_detail.h": ["xmpp/client.h"],
            })
            self.assertEqual(code, 0, out)
            code, out = run_on({
                "xmpp/client.h": ["xmpp/client_detail.h"],
                "xmpp/client_detail.h": [],
            })
        finally:
            known[:] = saved
        self.assertEqual(code, 1)
        self.assertIn("circle no longer there, drop it from KNOWN_FOLDER_CIRCLES: xmpp/client, "
                      "xmpp/client_detail", out)

    def test_upward_include_is_named(self):
        code, out = run_on({
            "presentation/chat/pane.h": ["presentation/shell/router.h"],
            "presentation/shell/router.h": [],
            "domain/a.cpp": ["data/local/store.h"],
            "data/local/store.h": [],
        })
        self.assertEqual(code, 1)
        self.assertIn("upward: presentation/chat/pane.h -> presentation/shell/router.h", out)
        self.assertIn("upward: domain/a.cpp -> data/local/store.h", out)

    def test_circle_of_files_across_folders_is_named(self):
        # each source includes the other's header: a loop of units, no loop of files
        code, out = run_on({
            "presentation/chat/rows/row.h": [],
            "presentation/chat/rows/row.cpp": ["presentation/chat/media/preview.h"],
            "presentation/chat/media/preview.h": [],
            "presentation/chat/media/preview.cpp": ["presentation/chat/rows/row.h"],
        })
        self.assertEqual(code, 1)
        self.assertIn("circle of files: presentation/chat/media/preview, "
                      "presentation/chat/rows/row", out)
        self.assertIn("presentation/chat/rows/row.cpp -> presentation/chat/media/preview.h", out)
        self.assertIn("presentation/chat/media/preview.cpp -> presentation/chat/rows/row.h", out)

    def test_circle_of_folders_on_one_layer_is_named(self):
        code, out = run_on({
            "presentation/composer/composer.cpp": ["presentation/roster/port.h"],
            "presentation/roster/port.h": [],
            "presentation/roster/panel.cpp": ["presentation/composer/strip.h"],
            "presentation/composer/strip.h": [],
            # the conversation view's rooms count as folders too
            "presentation/chat/rows/row.cpp": ["presentation/chat/list/index.h"],
            "presentation/chat/list/index.h": [],
            "presentation/chat/list/list.cpp": ["presentation/chat/rows/row_model.h"],
            "presentation/chat/rows/row_model.h": [],
        })
        self.assertEqual(code, 1)
        self.assertIn("circle of folders: presentation/composer, presentation/roster", out)
        self.assertIn("circle of folders: presentation/chat/list, presentation/chat/rows", out)
        self.assertIn("presentation/roster/panel.cpp -> presentation/composer/strip.h", out)

    def test_pane_beside_its_rooms_stands_on_its_own(self):
        # the pane uses the list, the list's rows use the pane's shared context: no circle
        code, out = run_on({
            "presentation/chat/pane.cpp": ["presentation/chat/list/list.h"],
            "presentation/chat/list/list.h": ["presentation/chat/row_context.h"],
            "presentation/chat/row_context.h": [],
        })
        self.assertEqual(code, 0, out)

    def test_private_impl_header_belongs_to_its_unit(self):
        code, out = run_on({
            "presentation/chat/rows/row.h": [],
            "presentation/chat/rows/row_impl.h": ["presentation/chat/rows/row.h"],
            "presentation/chat/rows/row.cpp": ["presentation/chat/rows/row_impl.h"],
            "presentation/chat/rows/row_paint.cpp": ["presentation/chat/rows/row_impl.h"],
        })
        self.assertEqual(code, 0, out)

    def test_file_outside_every_layer_is_named(self):
        code, out = run_on({"gadgets/thing.cpp": []})
        self.assertEqual(code, 1)
        self.assertIn("no layer: gadgets/thing.cpp", out)


if __name__ == "__main__":
    unittest.main()
