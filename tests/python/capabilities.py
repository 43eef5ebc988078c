"""What a machine may lack that no package gives (a writable memory cgroup, a GPU driver, a free core, root):
a test that needs one and finds nothing to stand in for it skips through `absent`. Under CI=true such a skip
stays a skip, named in the run's summary, where a skip for want of a test reference fails (conftest.py)."""

import pytest

PREFIX = "absent here: "


def absent(capability):
    """Skips the running test for want of `capability`."""
    pytest.skip(PREFIX + capability)


def reason(capability):
    """The reason of a skipif mark for want of `capability`."""
    return PREFIX + capability
