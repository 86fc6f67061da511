// Intrusive doubly linked lists.
//
// Each element carries its own link node, so linking and unlinking never
// allocate, take constant time, and an element leaves a list from the middle
// without a search. Neither the list nor the node owns anything: destroying
// one leaves the other untouched, and an element is unlinked from every list
// it is in before it dies. An element that is in several lists at once
// carries one node per list.
//
// The untyped DLinkNodeBase and DLinkedListBase do all the link work;
// DLinkNode<T> adds the element a node stands for (its client), and
// DLinkedList<T> hands nodes and clients back typed. There is no lock: the
// owner of a list serialises every operation on it and on its nodes.
#pragma once

#include <cstdint>

class DLinkedListBase;

class DLinkNodeBase {
public:
  DLinkNodeBase() = default;
  DLinkNodeBase(DLinkNodeBase const&) = delete;
  DLinkNodeBase& operator=(DLinkNodeBase const&) = delete;

  DLinkNodeBase* getNext() const { return next; }
  DLinkNodeBase* getPrev() const { return prev; }

  // False for an unlinked node and also for the only node of a list, which
  // belongs to its list only through the list's head and tail.
  bool isLinked() const { return next != nullptr || prev != nullptr; }

  // Links node directly after this node; returns node.
  DLinkNodeBase& append(DLinkNodeBase& node) {
    node.prev = this;
    node.next = next;
    if (next) next->prev = &node;
    next = &node;
    return node;
  }

  // Links node directly before this node; returns node.
  DLinkNodeBase& insert(DLinkNodeBase& node) {
    node.next = this;
    node.prev = prev;
    if (prev) prev->next = &node;
    prev = &node;
    return node;
  }

  // Joins the neighbours to each other and leaves this node unlinked.
  DLinkNodeBase& isolate() {
    DLinkNodeBase* oldPrev = prev;
    if (prev) {
      prev->next = next;
      prev = nullptr;
    }
    if (next) {
      next->prev = oldPrev;
      next = nullptr;
    }
    return *this;
  }

private:
  DLinkNodeBase* next = nullptr;
  DLinkNodeBase* prev = nullptr;
};

class DLinkedListBase {
public:
  // Codes for the diagnostics hooks trace and listError.
  enum Action { AppendAction, InsertAction, IsolateAction, PopAction };
  enum Error { AlreadyLinkedError = 1 };

  // The name and level identify the list to its owner only; they are not kept.
  DLinkedListBase(char const* name, unsigned level) { (void)name; (void)level; }
  DLinkedListBase(DLinkedListBase const&) = delete;
  DLinkedListBase& operator=(DLinkedListBase const&) = delete;

  // Links node at the tail. A node that is visibly linked already (it has
  // neighbours or heads this list) is reported and left where it is, since
  // linking it twice would cut the list it is in.
  void append(DLinkNodeBase& node) {
    if (refuseLinked(node)) return;
    if (!tail) {
      head = tail = &node;
    } else {
      tail->append(node);
      tail = &node;
    }
    ++count;
  }

  // Links node at the head; the same refusal as append.
  void insert(DLinkNodeBase& node) {
    if (refuseLinked(node)) return;
    if (!head) {
      head = tail = &node;
    } else {
      head->insert(node);
      head = &node;
    }
    ++count;
  }

  // Links node directly after after, a node of this list.
  void append(DLinkNodeBase& node, DLinkNodeBase& after) {
    if (refuseLinked(node)) return;
    after.append(node);
    if (tail == &after) tail = &node;
    ++count;
  }

  // Links node directly before before, a node of this list.
  void insert(DLinkNodeBase& node, DLinkNodeBase& before) {
    if (refuseLinked(node)) return;
    before.insert(node);
    if (head == &before) head = &node;
    ++count;
  }

  // Removes node from the list. A node that is neither linked nor this
  // list's head is not in the list, and the call does nothing.
  void isolate(DLinkNodeBase& node) {
    if (!isLinked(node)) return;
    if (head == &node) head = node.getNext();
    if (tail == &node) tail = node.getPrev();
    node.isolate();
    --count;
  }

  // Removes and returns the head node; null when the list is empty.
  DLinkNodeBase* pop() {
    DLinkNodeBase* node = head;
    if (node) isolate(*node);
    return node;
  }

  unsigned size() const { return count; }
  bool empty() const { return count == 0; }

  // Whether node heads this list or has neighbours. It does not prove that
  // node belongs to this list; owners ask before linking a node that may be
  // linked already.
  bool isLinked(DLinkNodeBase const& node) const { return head == &node || node.isLinked(); }

  // Diagnostics hooks.
  void trace(Action, DLinkNodeBase&) {}
  void listError(DLinkNodeBase& node, Error err);

protected:
  DLinkNodeBase* getHeadBase() const { return head; }
  DLinkNodeBase* getTailBase() const { return tail; }

private:
  bool refuseLinked(DLinkNodeBase& node) {
    if (!isLinked(node)) return false;
    listError(node, AlreadyLinkedError);
    return true;
  }

  DLinkNodeBase* head = nullptr;
  DLinkNodeBase* tail = nullptr;
  uint32_t count = 0;
};

// A node standing for one element, its client.
template <class T>
class DLinkNode : public DLinkNodeBase {
public:
  explicit DLinkNode(T& client) : client(&client) {}

  T* getClient() const { return client; }
  DLinkNode* getNext() const { return static_cast<DLinkNode*>(DLinkNodeBase::getNext()); }
  DLinkNode* getPrev() const { return static_cast<DLinkNode*>(DLinkNodeBase::getPrev()); }
  T* getNextClient() const { DLinkNode* n = getNext(); return n ? n->client : nullptr; }
  T* getPrevClient() const { DLinkNode* p = getPrev(); return p ? p->client : nullptr; }

private:
  T* const client;
};

// A list of elements of type T. Where the nodes are built for a base class N
// of T (one node type shared by several element types), the list is
// DLinkedList<T, N>: it holds DLinkNode<N> nodes and hands their clients back
// as T, which every client in the list must be.
template <class T, class N = T>
class DLinkedList : public DLinkedListBase {
public:
  typedef DLinkNode<N> Node;

  DLinkedList(char const* name, unsigned level) : DLinkedListBase(name, level) {}

  Node* getHead() const { return static_cast<Node*>(getHeadBase()); }
  Node* getTail() const { return static_cast<Node*>(getTailBase()); }
  T* getHeadClient() const { return clientOf(getHead()); }
  T* getTailClient() const { return clientOf(getTail()); }

  // pop, then the removed node's client; null when the list was empty.
  T* popClient() { return clientOf(static_cast<Node*>(pop())); }

  static T* clientOf(Node* node) { return node ? static_cast<T*>(node->getClient()) : nullptr; }
};
