"""Under CI=true every test reference (qutip, SciPy, the built modules and programs) is installed, so a test
that would skip for want of one fails the run instead of passing it unseen. A machine may still lack a
capability no package gives (capabilities.py): such skips stay skips, and the summary names what was absent."""

import collections
import os

import pytest

from capabilities import PREFIX

STRICT = os.environ.get("CI") == "true"
ABSENT = collections.Counter()  # capability: tests skipped for want of it


def _reason(report):
    return report.longrepr[2] if isinstance(report.longrepr, tuple) else str(report.longrepr)


def _fail_if_skipped(report):
    if not report.skipped or hasattr(report, "wasxfail"):
        return
    reason = _reason(report)
    if PREFIX in reason:
        ABSENT[reason.split(PREFIX, 1)[1]] += 1
    elif STRICT:
        report.outcome = "failed"
        report.longrepr = f"skipped under CI=true: {reason}"


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    _fail_if_skipped(outcome.get_result())


@pytest.hookimpl(hookwrapper=True)
def pytest_make_collect_report(collector):
    outcome = yield
    _fail_if_skipped(outcome.get_result())


def pytest_terminal_summary(terminalreporter):
    if ABSENT:
        terminalreporter.section("capabilities absent on this machine")
        for capability, tests in sorted(ABSENT.items()):
            terminalreporter.write_line(f"{capability}: {tests} test{'s' if tests > 1 else ''} skipped")
