// Placeholder for a facility library that has no sources yet.
namespace platform {
void KvEmptyPlaceholder() {}
} // namespace platform
