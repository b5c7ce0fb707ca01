/*
 * Gathers the listed addresses into one electorate and answers from it who may vote.
 * build_electorate fills a key set for membership tests and a vector for walking, always together,
 * so both hold the same addresses. listed_vote first asks whether the lists can be used, then
 * looks in the set, then applies the election's own valid and rejected lists.
 */
#include "config/electorate.h"

#include "config/address.h"

namespace urnkeep {

namespace {

bool narrowed_in(const NodeAddress& a, const std::vector<NodeAddress>& valid,
                 const std::vector<NodeAddress>& rejected) {
    // An empty valid list admits everyone, and an address on both lists is refused.
    return (valid.empty() || address_in_list(a, valid)) && !address_in_list(a, rejected);
}

}  // namespace

Electorate build_electorate(const Nodelist& nodelist, const Pointlist* pointlist) {
    Electorate e;
    // An upper bound, since Down entries and duplicates count too; the key set therefore never
    // grows while it is filled.
    size_t most = nodelist.entries.size() + (pointlist ? pointlist->entries.size() : 0);
    e.members.reserve(most);
    e.addresses.reserve(most);
    auto admit = [&e](const NodeAddress& a) {
        // An address listed twice enters once: the second insert returns false, so neither the
        // vector nor the counts below take it again.
        if (!e.members.insert(address_key(a))) return false;
        e.addresses.push_back(a);
        return true;
    };
    // All nodes must go in before the first point, because each point is admitted by looking up
    // its boss in the set.
    for (const NodelistEntry& n : nodelist.entries) {
        if (n.status == NodeStatus::DOWN) {
            ++e.down;
            continue;
        }
        e.nodes += admit(n.address);
    }
    if (!pointlist) return e;
    for (const PointlistEntry& p : pointlist->entries) {
        NodeAddress boss = p.address;
        boss.point = 0;
        // Only the nodes are in the set yet, so this asks whether the boss votes.
        if (!e.members.contains(address_key(boss))) {
            // The boss is tested before the point's own status, so a Down point under a missing
            // boss counts here and not in `down`.
            ++e.points_without_boss;
            continue;
        }
        if (p.status == NodeStatus::DOWN) {
            ++e.down;
            continue;
        }
        e.points += admit(p.address);
    }
    return e;
}

bool in_electorate(const Electorate& electorate, const NodeAddress& voter) {
    // A -1 part comes only from a header of all ones; no list holds a part beyond 32767.
    if (voter.zone < 0 || voter.net < 0 || voter.node < 0 || voter.point < 0) return false;
    return electorate.members.contains(address_key(voter));
}

bool may_vote_listed(const Electorate& electorate, const NodeAddress& voter,
                     const std::vector<NodeAddress>& valid,
                     const std::vector<NodeAddress>& rejected) {
    return in_electorate(electorate, voter) && narrowed_in(voter, valid, rejected);
}

namespace {

bool nodes_usable(const ListedElectorate& lists) {
    return lists.nodelist.state == ListState::CURRENT;
}

bool points_held_back(const ListedElectorate& lists, const NodeAddress& voter) {
    // Only points depend on the pointlist: while it is not current, 2:280/1.1 waits but 2:280/1 is
    // still decided.
    return voter.point != 0 && lists.has_pointlist && lists.pointlist.state != ListState::CURRENT;
}

}  // namespace

ListedVote listed_vote(const ListedElectorate& lists, const Election& e, const NodeAddress& voter) {
    // Waiting is decided before membership; otherwise a voter absent only because a list could not
    // be used would get MAY_NOT.
    if (!nodes_usable(lists) || points_held_back(lists, voter)) return ListedVote::WAIT;
    return may_vote_listed(lists.electorate, voter, e.valid, e.rejected) ? ListedVote::MAY_VOTE
                                                                         : ListedVote::MAY_NOT;
}

std::string waiting_reason(const ListedElectorate& lists, const NodeAddress& voter) {
    // Same order as in listed_vote, so the nodelist's reason is given when both lists hold the
    // voter back.
    if (!nodes_usable(lists)) return lists.nodelist.reason;
    if (points_held_back(lists, voter)) return lists.pointlist.reason;
    return "";
}

size_t count_listed_voters(const Electorate& electorate, const std::vector<NodeAddress>& valid,
                           const std::vector<NodeAddress>& rejected) {
    if (valid.empty() && rejected.empty()) return electorate.addresses.size();
    size_t n = 0;
    for (const NodeAddress& a : electorate.addresses) n += narrowed_in(a, valid, rejected);
    return n;
}

}  // namespace urnkeep
