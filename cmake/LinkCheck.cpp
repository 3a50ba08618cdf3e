// The program a module's library is linked into, whole, to prove that it needs nothing from
// the modules above it (see VO_LINK_CHECKS in cmake/Module.cmake).
int main() { return 0; }
