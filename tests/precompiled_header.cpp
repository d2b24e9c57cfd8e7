// The compilation unit that builds the test programs' shared precompiled
// header (cmake/HalvrenTargets.cmake, test_precompiled). The header is
// forced into every test source by the build; this file adds nothing else.
