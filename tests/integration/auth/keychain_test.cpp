// The stored refresh token in the session's real Secret Service.
#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <cstdio>
#include <string>

#include "tests/support/auth_fixture.hpp"

using namespace tevu;
using namespace tevu::testing;

namespace {

// How many items the store holds for the service and account, by asking the
// command-line tool, as another program would.
int items_in_store() {
    // With --all the tool lists every match instead of the first one, so a duplicate would be
    // counted. Each item is headed by its path in square brackets, hence the count of lines that
    // begin with '['. A failed start gives -1, which equals neither 0 nor 1 and so cannot pass for
    // an empty store.
    FILE* p = ::popen("secret-tool search --all service com.tevu.desktop account supabase-refresh-token 2>&1", "r");
    if (!p) return -1;
    int items = 0;
    char line[4096];
    while (std::fgets(line, sizeof line, p))
        if (line[0] == '[') ++items;
    ::pclose(p);
    return items;
}

// ASSERT_* returns from the function it stands in, which must be void. A failure here leaves this
// helper, not the calling test.
void lock_all_collections() {
    GError* error = nullptr;
    // Without the LOAD_COLLECTIONS flag the service would have no collections to list.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_TRUE(service) << (error ? error->message : "");
    GList* collections = secret_service_get_collections(service);
    ASSERT_TRUE(collections);
    GList* objects = nullptr;
    // The new list borrows the objects; the references stay with the collections list. That is why
    // the first list is freed by its nodes alone and the second with an unref for each element.
    for (GList* c = collections; c; c = c->next) objects = g_list_append(objects, c->data);
    gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    // Zero would mean that nothing got locked, and the caller's reads would then prove nothing
    // about a locked keyring.
    EXPECT_GT(locked, 0) << (error ? error->message : "");
    g_list_free(objects);
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);
}

class Keychain : public AuthTest {};

TEST_F(Keychain, SaveLoadDelete) {
    StderrCapture err;
    EXPECT_FALSE(auth::keychain_load());
    auth::keychain_delete();  // nothing there: silent

    EXPECT_TRUE(auth::keychain_save("first-token"));
    EXPECT_TRUE(auth::keychain_save("second-token"));
    EXPECT_EQ(auth::keychain_load(), "second-token");
    // A save replaces the item with the same attributes, so two saves leave one item, not two.
    EXPECT_EQ(items_in_store(), 1);

    auth::keychain_delete();
    EXPECT_FALSE(auth::keychain_load());
    EXPECT_EQ(items_in_store(), 0);
    EXPECT_EQ(err.take(), "");
}

// The keyring's own tools show the item by its label; older items keep being found by
// their attributes.
TEST_F(Keychain, TheItemIsLabelledForPeopleAndFoundByItsAttributes) {
    ASSERT_TRUE(auth::keychain_save("labelled"));
    FILE* p = ::popen("secret-tool search --all service com.tevu.desktop account supabase-refresh-token 2>&1", "r");
    ASSERT_TRUE(p);
    std::string out;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) out += line;
    ::pclose(p);
    // The newline in the searched text pins the end of the label, so a longer label would not
    // match.
    EXPECT_NE(out.find("label = Keeps you signed in to quorvel on this computer\n"), std::string::npos) << out;
    EXPECT_EQ(auth::keychain_load(), "labelled");
}

TEST_F(Keychain, ItemIsFoundByServiceAndAccount) {
    // printf writes no newline, so the secret is exactly "other-tool". The label differs from the
    // application's own, which shows that loading and replacing go by the two attributes alone.
    ASSERT_EQ(std::system("printf other-tool | secret-tool store --label=x service com.tevu.desktop "
                          "account supabase-refresh-token"),
              0);
    EXPECT_EQ(auth::keychain_load(), "other-tool");
    EXPECT_TRUE(auth::keychain_save("ours"));
    EXPECT_EQ(items_in_store(), 1);
    EXPECT_EQ(auth::keychain_load(), "ours");
}

TEST_F(Keychain, SignInSurvivesARestart) {
    sign_in();
    std::string access = held()->access_token;
    // Replacing the object drops the session in memory and leaves the store as the only source.
    // The name before :: is looked up among namespaces and types only, so the member auth does not
    // hide the namespace auth.
    auth = auth::Auth::make({backend.url(), backend.publishable_key()});  // a new process
    auto token = auth::valid_token(*auth);
    ASSERT_TRUE(token) << token.error();
    EXPECT_NE(*token, access);
    EXPECT_EQ(held()->email, auth::status(*auth).email);
    EXPECT_EQ(held()->email, kEmail);
    // The restore used up the stored token and got a new one, which must have replaced it in the
    // store, or the next start would offer the old one.
    EXPECT_EQ(auth::keychain_load(), held()->refresh_token);
    EXPECT_EQ(items_in_store(), 1);
}

TEST_F(Keychain, RefusedStoredTokenIsDeleted) {
    // The backend never issued this token. With no session in memory, valid_token takes it from
    // the store and has it refused.
    EXPECT_TRUE(auth::keychain_save("rt-unknown"));
    auto token = auth::valid_token(*auth);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(), "signed out — Invalid Refresh Token: Refresh Token Not Found");
    EXPECT_EQ(items_in_store(), 0);
}

TEST_F(Keychain, LockedKeyringReadsAsNothingAndSignInStillWorks) {
    // Saved before the lock, so that the empty read below is due to the lock and not to an empty
    // store.
    EXPECT_TRUE(auth::keychain_save("before-lock"));
    lock_all_collections();
    EXPECT_FALSE(auth::keychain_load());

    StderrCapture err;
    auto email = auth::login(*auth, kEmail, kPassword);
    ASSERT_TRUE(email) << email.error();
    std::string refresh = held()->refresh_token;
    std::string line = err.take();
    EXPECT_TRUE(line.starts_with("tevu: keyring write failed (")) << line;
    EXPECT_TRUE(line.ends_with(") — sign-in won't persist\n")) << line;
    EXPECT_EQ(line.find(refresh), std::string::npos);
    EXPECT_TRUE(auth::valid_token(*auth));  // the session lasts while the process runs
}

}  // namespace
