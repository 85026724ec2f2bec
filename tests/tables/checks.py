"""Failed checks, collected: a test script names every difference it finds, not only the first."""


class Checks:
    def __init__(self, prefix=""):
        self.prefix, self.failures = prefix, []

    def check(self, ok, what):
        """Notes `what` as a failure unless `ok`; returns `ok`."""
        if not ok:
            self.failures.append(what)
        return bool(ok)

    def report(self):
        """Prints one line a failure; the exit code, 1 if any."""
        for line in self.failures:
            print(self.prefix + line)
        return 1 if self.failures else 0
