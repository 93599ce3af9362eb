#pragma once

namespace pelora {

// The account states the route guard tells apart; the member names are part of
// the program's vocabulary and keep their spelling.
enum class UserStatus {
    no,      // nothing known yet, or the session was ended by logout
    logined, // a login or a session restore succeeded
    logout,  // no user id or no subscription link
    unkonw,  // user id and link known, but no profile stored yet
};

} // namespace pelora
