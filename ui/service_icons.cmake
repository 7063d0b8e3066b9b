# Service logos (filled in by the logos work).
