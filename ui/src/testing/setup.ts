import { configure } from '@testing-library/dom';

// How long findBy… and waitFor keep looking: a lazily loaded view can take seconds to appear on
// a loaded two-core machine. A condition that never holds still fails.
configure({ asyncUtilTimeout: 10000 });
