// Fixture builders for the tests live in this folder; this file anchors the
// support library until they arrive.
namespace testsupport {
int SupportLibraryAnchor() { return 0; }
}  // namespace testsupport
