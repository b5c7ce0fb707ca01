// The electorate of an election that takes its voters from the nodelist: the addresses that
// the nodelist (and a pointlist) list, as a set with a membership test that costs the same for
// a zone of tens of thousands of nodes as for a net of ten.
//
// Who of the listed votes:
// - Every node entry but `Down`. Member nodes, `Pvt` nodes (operational, only not reachable
//   directly) and `Hold` nodes (operational, their mail held or routed for a while) are nodes
//   of the network and can receive the robot's answer by the usual routes. The administrative
//   entries (`Zone`, `Region`, `Host` at node 0, and `Hub`) are listed systems too, and an
//   election among the coordinators is the electorate narrowed to them (VALID 2:all/0).
// - Not `Down` nodes: a Down node is not operational and mail may not be sent or routed to
//   it, so no reply of the robot could reach it, and a ballot in its name came from elsewhere.
//   It votes again once a later list no longer marks it Down.
// - The points that a pointlist lists under a boss that votes, unless the point itself is
//   marked Down; mail for a point goes through its boss, so a Down boss takes its points with
//   it. Points that no pointlist lists do not vote.
#pragma once

#include <cstddef>
#include <vector>

#include "config/config.h"
#include "config/key_set.h"
#include "config/nodelist.h"
#include "config/nodelist_choice.h"
#include "config/pointlist.h"

namespace urnkeep {

struct Electorate {
    KeySet members;
    std::vector<NodeAddress> addresses;  // the members: the nodes in list order, then the points
    size_t nodes = 0;
    size_t points = 0;
    size_t down = 0;                 // Down nodes and points left out
    size_t points_without_boss = 0;  // points whose boss is not listed, or is Down
};

// The electorate of a nodelist, and of a pointlist when there is one.
Electorate build_electorate(const Nodelist& nodelist, const Pointlist* pointlist = nullptr);

// True when the electorate holds exactly this address (a wildcard part matches nothing).
bool in_electorate(const Electorate& electorate, const NodeAddress& voter);

// Whether `voter` may vote in an election whose electorate is the listed addresses, narrowed
// by the election's lists as address lists narrow today: it must be in the electorate, on
// `valid` when that list is not empty (an empty list narrows nothing: a zone-wide election
// needs no list), and on no entry of `rejected`.
bool may_vote_listed(const Electorate& electorate, const NodeAddress& voter,
                     const std::vector<NodeAddress>& valid,
                     const std::vector<NodeAddress>& rejected);

// What a run made of the lists that the ELECTORATE setting names: the verdict on each, and the
// electorate of those that may be used. A list that may not decide who votes adds nobody.
struct ListedElectorate {
    std::string nodelist_path;  // the file read, or looked for
    ListVerdict nodelist;
    bool has_pointlist = false;
    std::string pointlist_path;
    ListVerdict pointlist;
    Electorate electorate;
    // What the readers found wrong in lines they could read all the same, for --check.
    ListProblems nodelist_problems;
    ListProblems pointlist_problems;
};

enum class ListedVote {
    MAY_VOTE,
    MAY_NOT,
    // The lists that would decide cannot be used now: the request waits for a run that has them.
    WAIT,
};

// Whether `voter` may vote in `e`, an election that takes its voters from the lists. A node waits
// while the nodelist may not be used; a point also while a pointlist that is named may not be.
ListedVote listed_vote(const ListedElectorate& lists, const Election& e, const NodeAddress& voter);

// Why requests from `voter` wait (the reason of the list that holds them back), or "".
std::string waiting_reason(const ListedElectorate& lists, const NodeAddress& voter);

// How many addresses of the electorate may vote under those lists.
size_t count_listed_voters(const Electorate& electorate, const std::vector<NodeAddress>& valid,
                           const std::vector<NodeAddress>& rejected);

}  // namespace urnkeep
