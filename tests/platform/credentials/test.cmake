# The system store's round trip once more, inside a session bus of its own with a fresh keyring.
add_test(NAME Credentials.KeyringSession
         COMMAND dbus-run-session -- bash ${dir}/keyring_session.sh $<TARGET_FILE:test_${name}>)
set_tests_properties(Credentials.KeyringSession PROPERTIES LABELS display TIMEOUT 120)
