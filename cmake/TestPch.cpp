// Compiles the precompiled test-framework header that every test program reuses
// (VO_TEST_PCH in CMakeLists.txt); it holds no tests.
