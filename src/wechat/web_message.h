#pragma once

#include "util/text.h"

namespace qinghe {

/// One message received from the web session.
struct WebMessage {
    /// The server's id of the message ("MsgId"), as decimal text.
    Text msg_id;
    /// The newer, 19-digit id ("NewMsgId") exactly as the server wrote it; empty when absent.
    /// The same notice sent twice gets two different ids.
    Text new_msg_id;
    Text from_user_name;
    Text to_user_name;
    /// The decimal message type ("1" text, "3" image, "37" friend request, "49" app message).
    Text msg_type;
    /// The content as the server sends it (HTML entities such as "&lt;" left as they are).
    Text content;
    /// 1 when the message comes from someone other than the logged-in account.
    int from_other = 0;
    /// The picture of an image message; empty for other messages.
    Bytes image;
    /// Friend requests (type 37) only: the request's ticket and the asking user's nickname.
    Text recommend_ticket;
    Text recommend_nick_name;
};

} // namespace qinghe
