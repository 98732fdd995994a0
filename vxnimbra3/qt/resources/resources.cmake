# Compiled-in resources of the editor (images under :/resources, the
# translations under :/translations), attached to vxnimbra3core.
