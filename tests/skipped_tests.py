"""Runs a unittest suite and, where KESTROVA_SKIPPED_TESTS names a file
(tools/test_all.sh sets it), appends to it each test that the suite
skipped, with its reason, so that the test command lists every skip at
its end: a skip that should not happen is then seen, not taken for a
pass. The unit tests' main does the same for GoogleTest's skips."""

import os
import sys
import unittest

SKIP_LOG = "KESTROVA_SKIPPED_TESTS"


def run_unit_tests(rest):
    """unittest.main over the arguments left after the suite's own; exits
    0 where every test passed or was skipped."""
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False)
    result = program.result
    log = os.environ.get(SKIP_LOG)
    if log and result.skipped:
        suite = "%s in %s" % (os.path.basename(sys.argv[0]), os.getcwd())
        lines = "".join("%s: %s: %s\n" % (suite, test.id(), reason)
                        for test, reason in result.skipped)
        # One write in append mode: suites that ctest runs side by side
        # do not mix their lines.
        with open(log, "a", encoding="utf-8") as f:
            f.write(lines)
    sys.exit(0 if result.wasSuccessful() else 1)
