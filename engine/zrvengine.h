// The whole engine: registers the services of the upper layers with the
// layers below them, which link to nothing above themselves. The program
// calls it first thing; so do the unit tests.
#pragma once

void zrvRegisterEngine(void);
