#!/usr/bin/env python3
"""The wait check on small trees: a guarded coroutine and a checking callback pass; a guard,
GuardedPtr or QPointer of `this` tested after a wait, an owner's member that waits unguarded,
and a thread started outside the two hand-off homes, are named with their line."""

import os
import sys
import textwrap
import unittest

sys.dont_write_bytecode = True  # no cache folder in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_runner  # noqa: E402

check_waits = check_runner.load("check-waits.py")


def run_on(files):
    """files: {path: source text}, dedented."""
    return check_runner.run_on(check_waits,
                               {path: textwrap.dedent(text) for path, text in files.items()})


GUARDED = """
    QCoro::Task<void> Owner::refresh()
    {
        const auto rows = co_await guarded(m_tasks, m_store->load());
        m_rows = rows;
        QPointer<Owner> self(this);
        // a callback checks when it runs: that is no wait
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->paint();
        });
        m_button->onClick([self](int n) {
            if (!self)
                return;
            self->count(n);
        });
        const TaskGuard guard = m_tasks.guard();
        // "if (!guard)" in a string or comment is no test
    }

    void Owner::close()
    {
        const TaskGuard guard = m_tasks.guard();
        emit closing();
        if (!guard)
            return;
    }
"""


class CheckWaits(unittest.TestCase):
    def test_guarded_waits_pass(self):
        code, out = run_on({
            "presentation/owner.cpp": GUARDED,
            "async/off_thread.h": "auto f = QtConcurrent::run(std::move(job));\n",
            "async/serial_queue.h": "QThreadPool m_pool; QtConcurrent::run(&m_pool, fn);\n",
        })
        self.assertEqual(code, 0, out)

    def test_guard_tested_after_a_wait_is_named(self):
        code, out = run_on({
            "app/controller.cpp": """
                QCoro::Task<void> Controller::open()
                {
                    const TaskGuard guard = m_tasks.guard();
                    auto store = co_await openStore();
                    if (!guard)
                        co_return;
                    m_store = std::move(store);
                }
            """,
            "presentation/view.cpp": """
                QCoro::Task<void> View::load()
                {
                    QPointer<View> self(this);
                    const auto rows = co_await m_db->rows();
                    if (!self)
                        co_return;
                    show(rows);
                }
            """,
            "data/network/part.cpp": """
                void Part::start()
                {
                    auto run = [](GuardedPtr<Part> self) -> QCoro::Task<void> {
                        co_await self->m_ctx.client->ping();
                        if (self)
                            self->done();
                    };
                    run(m_tasks.guard(this));
                }
            """,
            "data/local/store.cpp": """
                QCoro::Task<void> Store::tidy()
                {
                    const TaskGuard guard = m_tasks.guard();
                    co_await m_worker->drain();
                    if (guard.isOpen())
                        m_tidy = true;
                }
            """,
            "app/teardown.cpp": """
                void Controller::teardown()
                {
                    parts.self = this;
                    auto run = [](Parts p) -> QCoro::Task<void> {
                        co_await p.service->disconnect();
                        if (p.self && p.self->m_service == p.service)
                            p.self->m_service = nullptr;
                    };
                }
            """,
        })
        self.assertEqual(code, 1)
        self.assertIn("re-check: app/controller.cpp:6: tests guard", out)
        self.assertIn("re-check: presentation/view.cpp:6: tests self", out)
        self.assertIn("re-check: data/network/part.cpp:6: tests self", out)
        self.assertIn("re-check: app/teardown.cpp:7: tests self", out)
        self.assertIn("re-check: data/local/store.cpp:6: tests guard", out)

    def test_a_check_before_the_first_wait_passes(self):
        code, out = run_on({
            "presentation/view.cpp": """
                QCoro::Task<void> View::load()
                {
                    QPointer<View> self(this);
                    if (!self)
                        co_return;
                    co_await guarded(m_tasks, m_db->rows());
                }
            """,
        })
        self.assertEqual(code, 0, out)

    def test_threads_outside_the_homes_are_named(self):
        code, out = run_on({
            "xmpp/store.cpp": """
                void Store::start()
                {
                    std::thread([] { work(); }).detach();
                    auto f = QtConcurrent::run([] { return 1; });
                    m_worker->moveToThread(m_thread);
                }
            """,
            "data/services/cache.cpp": "QThreadPool m_pool;\n",
        })
        self.assertEqual(code, 1)
        self.assertIn("hand-off: xmpp/store.cpp:4: std::thread", out)
        self.assertIn("hand-off: xmpp/store.cpp:5: QtConcurrent::run", out)
        self.assertIn("hand-off: xmpp/store.cpp:6: moveToThread(", out)
        self.assertIn("thread pool: data/services/cache.cpp:1:", out)

    def test_an_owner_member_that_waits_unguarded_is_named(self):
        # Each owner kind: a six-line member coroutine that writes a member after a wait.
        member = """
            QCoro::Task<void> {cls}::refresh()
            {{
                const auto rows = co_await m_store->load();
                m_rows = rows;
                emit changed();
            }}
        """
        owners = {
            "a Qt object": "class Owner : public QObject {\n    Q_OBJECT\n};\n",
            "a scope holder": "class Owner {\n    TaskScope m_tasks;\n};\n",
            "a scope borrower": "struct Context {\n    TaskScope &tasks;\n};\n"
                                "class Owner {\n    Context &m_ctx;\n};\n",
            "derived from an owner": "class Base : public QObject {\n    Q_OBJECT\n};\n"
                                     "class Owner final : public Base {\n};\n",
        }
        for kind, header in owners.items():
            with self.subTest(kind):
                code, out = run_on({"data/network/owner.h": header,
                                    "data/network/owner.cpp": member.format(cls="Owner")})
                self.assertEqual(code, 1, out)
                self.assertIn("unguarded: data/network/owner.cpp:4: Owner::refresh", out)

    def test_an_inline_member_that_waits_unguarded_is_named(self):
        code, out = run_on({"presentation/view.h": """
            class View : public QWidget {
                Q_OBJECT
            public:
                QCoro::Task<void> load()
                {
                    m_rows = co_await m_db->rows();
                }
            };
        """})
        self.assertEqual(code, 1, out)
        self.assertIn("unguarded: presentation/view.h:7: View::load", out)

    def test_waits_that_need_no_guard_pass(self):
        code, out = run_on({
            "data/network/owner.h": """
                class Owner : public QObject {
                    Q_OBJECT
                    static QCoro::Task<QByteArray> readFile(QString path);
                    TaskScope m_tasks;
                };
                // no owner: it has no scope and is no Qt object
                class Builder {
                    QCoro::Task<QString> build();
                };
            """,
            "data/network/owner.cpp": """
                QCoro::Task<void> Owner::refresh()
                {
                    const auto rows = co_await guarded(m_tasks, m_store->load());
                    m_rows = rows;
                    auto later = [](GuardedPtr<Owner> self) -> QCoro::Task<void> {
                        co_await self->m_client->ping();
                    };
                }

                QCoro::Task<QByteArray> Owner::readFile(QString path)
                {
                    co_return co_await runOffThread([path] { return read(path); });
                }

                QCoro::Task<QString> Builder::build()
                {
                    const QString cipher = co_await m_crypto.encrypt(m_text);
                    co_return wrap(cipher);
                }

                QCoro::Task<void> load(Owner *owner)
                {
                    co_await owner->refresh();
                }
            """,
        })
        self.assertEqual(code, 0, out)

    def test_stated_exceptions_pass(self):
        self.assertTrue(all(reason.strip() for reason in check_waits.UNGUARDED.values()))
        code, out = run_on({
            "data/local/chat_database.h":
                "class ChatDatabase : public QObject {\n    Q_OBJECT\n};\n",
            "data/local/chat_database.cpp": """
                QCoro::Task<void> ChatDatabase::tidy()
                {
                    const bool stale = co_await onWorker<bool>(check);
                    m_stale = stale;
                }
            """,
        })
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()
